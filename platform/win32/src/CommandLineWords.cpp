/*
 * Splits a command line in one pass, toggling the quoted state at each double quote; an unclosed
 * quote runs to the end of the line.
 */
#include "win32/CommandLineWords.h"

namespace win32 {

std::vector<std::string> commandLineWords(const std::string& commandLine) {
  std::vector<std::string> words;
  std::string word;
  bool quoted = false;
  bool inWord = false;
  for (const char c : commandLine) {
    if (c == '"') {
      quoted = !quoted;
      // Quotes may open mid-word: a"b c"d gives the one word ab cd.
      inWord = true;
    } else if ((c == ' ' || c == '\t') && !quoted) {
      if (inWord) {
        words.push_back(word);
      }
      word.clear();
      inWord = false;
    } else {
      word += c;
      inWord = true;
    }
  }
  if (inWord) {
    words.push_back(word);
  }
  return words;
}

}  // namespace win32

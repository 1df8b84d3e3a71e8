/*
 * Splits the command line into words, takes the first as the program and requires each other word
 * to be a switch letter with a hex number attached. One bad word refuses the whole line; nothing
 * is returned in part.
 */
#include "PanelArguments.h"

#include <vector>

#include "win32/CommandLineWords.h"

namespace panel {
namespace {

// Sixteen hex digits fill 64 bits exactly, so the shift in hexNumber cannot lose any.
constexpr std::size_t kLongestNumber = 16;

std::optional<std::uint64_t> hexNumber(const std::string& digits) {
  if (digits.empty() || digits.size() > kLongestNumber) {
    return std::nullopt;
  }
  std::uint64_t value = 0;
  for (const char c : digits) {
    const int digit = c >= '0' && c <= '9'   ? c - '0'
                      : c >= 'A' && c <= 'F' ? c - 'A' + 10
                      : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                             : -1;
    if (digit < 0) {
      return std::nullopt;
    }
    value = value << 4 | static_cast<std::uint64_t>(digit);
  }
  return value;
}

}  // namespace

std::optional<PanelArguments> parsePanelArguments(const std::string& commandLine) {
  const std::vector<std::string> words = win32::commandLineWords(commandLine);
  if (words.empty()) {
    return std::nullopt;
  }
  PanelArguments arguments;
  arguments.program = words[0];
  for (std::size_t i = 1; i < words.size(); ++i) {
    const std::string& word = words[i];
    if (word.size() < 2 || (word[0] != '/' && word[0] != '-')) {
      return std::nullopt;
    }
    // A bare "/w" gets this far with an empty rest, which hexNumber refuses.
    const std::optional<std::uint64_t> value = hexNumber(word.substr(2));
    if (!value) {
      return std::nullopt;
    }
    // Setting bit 0x20 turns a capital into its small letter, so /W reads as /w.
    const char option = static_cast<char>(word[1] | 0x20);
    // A repeated switch, or a window that changes when cast to the pointer width, falls through to
    // the refusal.
    if (option == 'w' && !arguments.hostWindow && static_cast<std::uintptr_t>(*value) == *value) {
      arguments.hostWindow = static_cast<std::uintptr_t>(*value);
    } else if (option == 'i' && !arguments.deviceId) {
      arguments.deviceId = *value;
    } else {
      return std::nullopt;
    }
  }
  return arguments;
}

}  // namespace panel

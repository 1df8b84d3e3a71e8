/*
 * Cuts one token per call out of a separated text, honouring double quotes and backslash escapes.
 * nextToken stores no position: it returns where the next call should start, or null once the text
 * is used up.
 */
#include "objects/VLScanner.h"

#include "objects/CharClass.h"
#include "objects/VLString.h"

namespace {

bool isEscaped(char c) {
  return c == '"' || c == '\\' || c == '(' || c == ')';
}

const char* skipWhiteSpace(const char* p) {
  while (*p != 0 && isWhiteSpace(*p)) {
    ++p;
  }
  return p;
}

// Copies [begin, end) into token, dropping the backslash of each escape pair.
void copyToken(const char* begin, const char* end, VLString& token) {
  for (const char* p = begin; p < end; ++p) {
    if (*p == '\\' && p + 1 < end && isEscaped(p[1])) {
      ++p;
    }
    token.appendChar(*p);
  }
}

}  // namespace

VLScanner::~VLScanner() = default;

const char* VLScanner::nextToken(const char* text, VLString& token, char separator) const {
  token.assign("");
  if (text == nullptr) {
    return nullptr;
  }
  const char* begin = skipWhiteSpace(text);
  const char* end = begin;
  bool inQuotes = false;
  while (*end != 0) {
    if (*end == '"') {
      inQuotes = !inQuotes;
    } else if (*end == '\\' && isEscaped(end[1])) {
      // Steps onto the escaped character, so an escaped quote does not toggle inQuotes.
      ++end;
    } else if (*end == separator && !inQuotes) {
      break;
    }
    ++end;
  }
  if (*begin == '"') {
    if (end - begin >= 2) {
      copyToken(begin + 1, end - 1, token);
    }
  } else {
    copyToken(begin, end, token);
  }
  if (*end == 0) {
    return nullptr;
  }
  // A trailing separator yields a non-null pointer to an empty rest, so "a," gives "a" and then
  // one empty token.
  return skipWhiteSpace(end + 1);
}

/*
 * Classifies and lower-cases single 8-bit characters by fixed byte ranges, except isWordChar,
 * which asks the C library.
 */
#include "objects/CharClass.h"

#include <cctype>

bool isWhiteSpace(char c) {
  // Plain char may be signed; unsigned codes make the ranges above 0x7F reachable.
  const unsigned char code = static_cast<unsigned char>(c);
  return (code >= 9 && code <= 13) || code == 32 || (code >= 0x81 && code <= 0x90 && code != 0x86) ||
         (code >= 0x93 && code <= 0xA0);
}

bool isAsciiLetter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool isIdentChar(char c) {
  return isAsciiLetter(c) || c == '_';
}

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

bool isWordChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_';
}

char lowerAscii(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
}

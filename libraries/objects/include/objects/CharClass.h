// Character classes of the object library, on 8-bit characters (bytes of 0x80 and above included).
#pragma once

// Codes 9 to 13, 32, 0x81 to 0x90 except 0x86, and 0x93 to 0xA0.
bool isWhiteSpace(char c);
// 'A' to 'Z' and 'a' to 'z'.
bool isAsciiLetter(char c);
// A letter or '_'.
bool isIdentChar(char c);
bool isDigit(char c);
// The standard library's alphanumeric test, or '_'.
bool isWordChar(char c);
// Folds only 'A' to 'Z' to lower case.
char lowerAscii(char c);

// VLString: growable, always NUL-terminated 8-bit text.
//
// Capacity rules: a fresh or cleared string has a 33-byte zeroed buffer; assigning a text that does not fit allocates
// its length + 33; appending a text that does not fit reserves old + added length + 2; appending one character to a
// full buffer reserves twice the length; reserve(n) allocates n + 1 bytes. Only clear() shrinks the buffer.
// Arguments may point into the string's own buffer. Not safe for concurrent modification.
#pragma once

#include <cstdint>

#include "objects/VLObject.h"

class VLString : public VLObject {
 public:
  VLString();
  VLString(const VLString& other);
  // n copies of c; empty when n <= 0 or c is NUL.
  VLString(char c, int32_t n);
  // A copy of text; null gives an empty string.
  explicit VLString(const char* text);
  VLString& operator=(const VLString& other);
  ~VLString() override;

  char* text() { return mpText; }
  const char* text() const { return mpText; }
  int32_t length() const { return miLength; }
  int32_t capacity() const { return miCapacity; }
  bool isEmpty() const { return miLength == 0; }
  // Length := the number of characters before the buffer's NUL.
  void recomputeLength();

  // Copies the first n characters and a NUL (n == -1 or n >= length: the whole text, n < -1: none), and never more
  // than size - 1 characters when the destination's size is given. Returns buffer (null for a null buffer).
  char* copyTo(char* buffer, int32_t n, int32_t size = -1) const;
  // A copy from Core::alloc that the caller frees with Core::free; null when the allocation fails.
  char* newCString() const;
  // Base-10 value: leading white space and a sign accepted, stops at the first non-digit.
  int32_t toInt() const;
  // Keeps '-', '.', digits and exponents of the first 256 characters; 'M' and 'T' scale by 1e6 and 1e3.
  double toDouble() const;
  void fromInt(int32_t value);
  // Formats the low 16 bits of value as a signed number.
  void fromShort(int32_t value);
  // out := two upper-case hexadecimal digits per character, high nibble first.
  void toHex(VLString& out) const;

  // Null assigns "".
  void assign(const char* text);
  void assign(const VLString& other);
  // Frees the buffer and starts again with an empty 33-byte one.
  void clear();
  // Makes room for n characters; negative n counts as 0.
  void reserve(int32_t n);
  void appendChar(char c);
  // Null appends nothing.
  void append(const char* text);
  // Pads with blanks or cuts to n characters; negative n counts as 0.
  void setLength(int32_t n);
  // Replaces the text with the formatted result (at most 2047 characters).
  VLString& format(const char* pattern, ...) __attribute__((format(printf, 2, 3)));

  // out := at most n characters from start; "" when start is beyond the text or n <= 0; a negative start counts as 0.
  void mid(VLString& out, int32_t start, int32_t n) const;
  void left(VLString& out, int32_t n) const;
  // out := the last n characters ("" for negative n), or the whole text when n >= length.
  void right(VLString& out, int32_t n) const;
  // Replaces every occurrence of find from the left; inserted replacements are not searched again.
  void replaceAll(const char* find, const char* replacement);
  void trimLeft();
  void trimRight();
  void trim();
  void toLower();
  void toUpper();
  // Trims, upper-cases the first character of every word and lower-cases the rest; words start after white space
  // and after a '.', which gets a blank inserted after it when none follows.
  void capitalizeWords();
  // Position of the first occurrence of text, or -1.
  int32_t find(const char* text) const;

  // Byte-wise order of the two texts: -1, 0 or 1; 0 when other is not a VLString.
  int32_t compare(const VLObject* other) const override;
  bool equals(const VLString& other) const;
  // Byte-wise order against a plain text (null reads as ""): -1, 0 or 1.
  int32_t compareText(const char* text) const;
  // ASCII case-insensitive order against text: -1, 0 or 1; 0 exactly when equal ignoring the case of 'A'-'Z'.
  int32_t compareNoCase(const char* text) const;
  // As compareNoCase, over at most the first n characters of a and b.
  static int32_t compareNoCaseN(const char* a, const char* b, int32_t n);

 private:
  void allocate(int32_t bytes);
  void replaceBuffer(char* buffer, int32_t capacity);
  bool pointsInto(const char* text) const;
  void assignRange(const char* text, int32_t n);
  void appendRange(const char* text, int32_t n);

  char* mpText = nullptr;
  int32_t miCapacity = 0;
  int32_t miLength = 0;
};

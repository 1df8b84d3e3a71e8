/*
 * Implements an owned, growable, NUL-terminated text with assignment, conversion, slicing,
 * replacing, trimming and comparing. mpText is the buffer, miCapacity its size in bytes including
 * room for the terminator, and miLength the number of characters before the NUL. Most changes
 * funnel into assignRange and appendRange, which cope with source text lying inside the string's
 * own buffer. Growth goes through replaceBuffer, which frees the old buffer, so pointers into the
 * text do not survive it.
 */
#include "objects/VLString.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "objects/CharClass.h"
#include "vncore/Format.h"
#include "vncore/Memory.h"

namespace {

// A buffer of n + kSlack bytes holds n characters, the terminator and 32 more characters before it
// must grow.
constexpr int32_t kSlack = 33;
constexpr int32_t kDoubleFilterInput = 256;
constexpr int32_t kDoubleFilterOutput = 255;
constexpr size_t kFormatBufferSize = 2048;

int32_t textLength(const char* text) {
  return static_cast<int32_t>(std::strlen(text));
}

int32_t sign(int value) {
  return (value > 0) - (value < 0);
}

// Folded compare of at most n characters; shorter texts order first.
int32_t compareFolded(const char* a, const char* b, int32_t n) {
  // Bytes are compared as unsigned, so characters above 127 order after ASCII whether or not char
  // is signed. The NUL check ends the loop when both texts stop together.
  for (int32_t i = 0; i < n; ++i) {
    const auto ca = static_cast<unsigned char>(lowerAscii(a[i]));
    const auto cb = static_cast<unsigned char>(lowerAscii(b[i]));
    if (ca != cb) {
      return ca < cb ? -1 : 1;
    }
    if (ca == 0) {
      break;
    }
  }
  return 0;
}

}  // namespace

VLString::VLString() {
  allocate(kSlack);
}

VLString::VLString(const VLString& other) : VLObject() {
  allocate(other.miLength + kSlack);
  std::memcpy(mpText, other.mpText, other.miLength);
  // Set after allocate, which resets the length to zero. The terminator comes from the zeroed
  // buffer.
  miLength = other.miLength;
}

VLString::VLString(char c, int32_t n) {
  if (n <= 0) {
    allocate(kSlack);
    return;
  }
  allocate(n + kSlack);
  std::memset(mpText, c, miCapacity);
  mpText[n] = 0;
  // A fill of NULs ends at its first byte, so the length is zero to agree with strlen.
  miLength = c == 0 ? 0 : n;
}

VLString::VLString(const char* text) {
  if (text == nullptr) {
    allocate(kSlack);
    return;
  }
  const int32_t n = textLength(text);
  allocate(n + kSlack);
  std::memcpy(mpText, text, n);
  miLength = n;
}

VLString& VLString::operator=(const VLString& other) {
  assign(other);
  return *this;
}

VLString::~VLString() {
  delete[] mpText;
}

void VLString::allocate(int32_t bytes) {
  replaceBuffer(new char[bytes](), bytes);
}

// Takes ownership of buffer and frees the old one, so callers copy what they need beforehand. The
// length falls to zero and has to be set again afterwards.
void VLString::replaceBuffer(char* buffer, int32_t capacity) {
  delete[] mpText;
  mpText = buffer;
  miCapacity = capacity;
  miLength = 0;
}

bool VLString::pointsInto(const char* text) const {
  // Compares integers because ordering pointers into unrelated arrays has no defined result.
  const auto address = reinterpret_cast<uintptr_t>(text);
  const auto start = reinterpret_cast<uintptr_t>(mpText);
  return address >= start && address < start + static_cast<uintptr_t>(miCapacity);
}

void VLString::recomputeLength() {
  miLength = textLength(mpText);
}

// An n of -1 means the whole text, other negative values mean none. A positive size counts the
// terminator, zero writes nothing and a negative size sets no limit. With 5 characters, n = 10 and
// size = 4, three characters and a NUL are written.
char* VLString::copyTo(char* buffer, int32_t n, int32_t size) const {
  if (buffer == nullptr) {
    return nullptr;
  }
  int32_t count = (n == -1 || n >= miLength) ? miLength : std::max(n, 0);
  if (size == 0) {
    return buffer;
  }
  if (size > 0) {
    count = std::min(count, size - 1);
  }
  std::memmove(buffer, mpText, count);
  buffer[count] = 0;
  return buffer;
}

// The copy comes from Core::alloc, not new[], and belongs to the caller; the result is null when
// the allocation fails.
char* VLString::newCString() const {
  auto* copy = static_cast<char*>(Core::alloc(static_cast<size_t>(miLength) + 1));
  if (copy != nullptr) {
    std::memcpy(copy, mpText, miLength);
    copy[miLength] = 0;
  }
  return copy;
}

int32_t VLString::toInt() const {
  const long value = std::strtol(mpText, nullptr, 10);
  // The clamp matters where long is 64 bits wide: "3000000000" gives 2147483647 instead of a
  // wrapped value.
  return static_cast<int32_t>(std::clamp<long>(value, INT32_MIN, INT32_MAX));
}

// Filters the text before strtod: M becomes E6, T becomes E3, and characters that cannot belong to
// a number are dropped. So "1.5M" is read as 1.5E6 and "1,250" as 1250. Input past 256 characters
// is ignored, and put discards output that would not leave room for the terminator.
double VLString::toDouble() const {
  char filtered[kDoubleFilterOutput + 1];
  int32_t out = 0;
  auto put = [&](char c) {
    if (out < kDoubleFilterOutput) {
      filtered[out++] = c;
    }
  };
  for (int32_t i = 0; i < kDoubleFilterInput && mpText[i] != 0; ++i) {
    const char c = mpText[i];
    if (c == '-' || c == '.' || isDigit(c) || c == 'E' || c == 'e') {
      put(c);
    } else if (c == 'M' || c == 'm') {
      put('E');
      put('6');
    } else if (c == 'T' || c == 't') {
      put('E');
      put('3');
    }
  }
  filtered[out] = 0;
  return std::strtod(filtered, nullptr);
}

void VLString::fromInt(int32_t value) {
  reserve(32);
  std::snprintf(mpText, miCapacity, "%d", value);
  // snprintf wrote straight into the buffer, so the length has to be measured.
  recomputeLength();
}

void VLString::fromShort(int32_t value) {
  // The cast keeps the low 16 bits as a signed value: 40000 becomes -25536.
  fromInt(static_cast<int16_t>(value));
}

void VLString::toHex(VLString& out) const {
  static const char kDigits[] = "0123456789ABCDEF";
  // Built in a separate string, so out may be this very object. "AB" becomes "4142".
  VLString hex('0', 2 * miLength);
  for (int32_t i = 0; i < miLength; ++i) {
    const auto byte = static_cast<unsigned char>(mpText[i]);
    hex.mpText[2 * i] = kDigits[byte >> 4];
    hex.mpText[2 * i + 1] = kDigits[byte & 0x0F];
  }
  out.assign(hex);
}

void VLString::assign(const char* text) {
  if (text == nullptr) {
    text = "";
  }
  assignRange(text, textLength(text));
}

void VLString::assign(const VLString& other) {
  assign(other.mpText);
}

// The n bytes must hold no NUL, or miLength would disagree with the text. text may lie in this
// buffer: the growing branch copies before the old buffer is freed, and memmove handles overlap in
// the other.
void VLString::assignRange(const char* text, int32_t n) {
  if (miCapacity < n + 1) {
    char* buffer = new char[n + kSlack]();
    std::memcpy(buffer, text, n);
    replaceBuffer(buffer, n + kSlack);
  } else {
    std::memmove(mpText, text, n);
  }
  mpText[n] = 0;
  miLength = n;
}

void VLString::clear() {
  // Unlike assigning an empty text, this gives a large buffer back and starts again with a small
  // one.
  allocate(kSlack);
}

// Never shrinks. The zeroed buffer supplies the terminator after the copied characters, and
// replaceBuffer cleared the length, hence the recount.
void VLString::reserve(int32_t n) {
  n = std::max(n, 0);
  if (miCapacity >= n) {
    return;
  }
  char* buffer = new char[n + 1]();
  std::memcpy(buffer, mpText, miLength);
  replaceBuffer(buffer, n + 1);
  recomputeLength();
}

void VLString::appendChar(char c) {
  if (miLength + 1 >= miCapacity) {
    // Doubling is enough because no buffer is smaller than kSlack: with 33 bytes the first growth
    // comes at length 32, asks for 64 and gets 65.
    reserve(2 * miLength);
  }
  mpText[miLength] = c;
  mpText[miLength + 1] = 0;
  ++miLength;
}

void VLString::append(const char* text) {
  if (text == nullptr) {
    return;
  }
  appendRange(text, textLength(text));
  recomputeLength();
}

// The caller guarantees that n does not run past the NUL of text. Appending in place may overlap,
// hence memmove and the terminator written last.
void VLString::appendRange(const char* text, int32_t n) {
  if (miLength + n >= miCapacity) {
    if (pointsInto(text)) {
      // Growing would free the buffer that text points into, so its bytes are saved first. The
      // nested call then sees a foreign source and cannot come back here.
      const VLString copy(text);
      appendRange(copy.mpText, n);
      return;
    }
    reserve(miLength + n + 2);
  }
  std::memmove(mpText + miLength, text, n);
  miLength += n;
  mpText[miLength] = 0;
}

// Pads with blanks when growing and cuts when shrinking.
void VLString::setLength(int32_t n) {
  n = std::max(n, 0);
  if (n > miLength) {
    const VLString blanks(' ', n - miLength);
    append(blanks.mpText);
  } else if (n < miLength) {
    mpText[n] = 0;
    miLength = n;
  }
}

VLString& VLString::format(const char* pattern, ...) {
  // Formats into a local buffer first, so an argument may be this string's own text.
  char buffer[kFormatBufferSize];
  va_list args;
  va_start(args, pattern);
  Core::vsnprintf(buffer, sizeof buffer, pattern, args);
  va_end(args);
  assign(buffer);
  return *this;
}

void VLString::mid(VLString& out, int32_t start, int32_t n) const {
  // A negative start moves to 0 without shortening n, and n is cut to what remains: "abcdef" from
  // 4 with n = 10 gives "ef".
  start = std::max(start, 0);
  if (start >= miLength || n <= 0) {
    out.assign("");
    return;
  }
  out.assignRange(mpText + start, std::min(n, miLength - start));
}

void VLString::left(VLString& out, int32_t n) const {
  mid(out, 0, n);
}

void VLString::right(VLString& out, int32_t n) const {
  if (n < 0) {
    out.assign("");
  } else if (n < miLength) {
    out.assignRange(mpText + miLength - n, n);
  } else {
    out.assign(*this);
  }
}

void VLString::replaceAll(const char* find, const char* replacement) {
  if (find == nullptr || *find == 0 || miLength == 0) {
    return;
  }
  if (replacement == nullptr) {
    replacement = "";
  }
  const char* hit = std::strstr(mpText, find);
  if (hit == nullptr) {
    return;
  }
  const int32_t findLength = textLength(find);
  const int32_t replacementLength = textLength(replacement);
  // Matches are sought in the unchanged original, left to right, and never in inserted text, so
  // replacing "a" by "aa" terminates. "aaa" with "aa" replaced by "b" gives "ba". Since this
  // string changes only at the end, find and replacement may point into it.
  VLString result;
  const char* rest = mpText;
  for (; hit != nullptr; hit = std::strstr(rest, find)) {
    result.appendRange(rest, static_cast<int32_t>(hit - rest));
    result.appendRange(replacement, replacementLength);
    rest = hit + findLength;
  }
  result.append(rest);
  assign(result);
}

void VLString::trimLeft() {
  int32_t skip = 0;
  while (skip < miLength && isWhiteSpace(mpText[skip])) {
    ++skip;
  }
  if (skip > 0) {
    assignRange(mpText + skip, miLength - skip);
  }
}

void VLString::trimRight() {
  while (miLength > 0 && isWhiteSpace(mpText[miLength - 1])) {
    mpText[--miLength] = 0;
  }
}

void VLString::trim() {
  // Trimming the right end first leaves trimLeft fewer bytes to move.
  trimRight();
  trimLeft();
}

void VLString::toLower() {
  for (int32_t i = 0; i < miLength; ++i) {
    // The cast to unsigned char is required: tolower is undefined for negative values other than
    // EOF.
    mpText[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(mpText[i])));
  }
}

void VLString::toUpper() {
  for (int32_t i = 0; i < miLength; ++i) {
    mpText[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(mpText[i])));
  }
}

// Uppercases the first letter of each word, lowercases the rest and treats a dot as a word end,
// adding a blank if none follows: "j.r. smith" becomes "J. R. Smith". The final trim removes any
// blank left at the ends.
void VLString::capitalizeWords() {
  trim();
  VLString result;
  bool startOfWord = true;
  bool afterDot = false;
  for (int32_t i = 0; i < miLength; ++i) {
    const char c = mpText[i];
    if (isWhiteSpace(c)) {
      result.appendChar(c);
      startOfWord = true;
      afterDot = false;
      continue;
    }
    if (afterDot) {
      result.appendChar(' ');
    }
    const auto byte = static_cast<unsigned char>(c);
    result.appendChar(static_cast<char>(startOfWord ? std::toupper(byte) : std::tolower(byte)));
    startOfWord = afterDot = c == '.';
  }
  assign(result);
  trim();
}

int32_t VLString::find(const char* text) const {
  if (text == nullptr) {
    return -1;
  }
  const char* hit = std::strstr(mpText, text);
  return hit == nullptr ? -1 : static_cast<int32_t>(hit - mpText);
}

// Returns 0 for null or for an object that is not a VLString, the same answer as for equal texts.
// strcmp promises only a sign, so the result is reduced to -1, 0 or 1.
int32_t VLString::compare(const VLObject* other) const {
  const auto* string = dynamic_cast<const VLString*>(other);
  if (string == nullptr || string->mpText == nullptr || mpText == nullptr) {
    return 0;
  }
  return sign(std::strcmp(mpText, string->mpText));
}

bool VLString::equals(const VLString& other) const {
  return compare(&other) == 0;
}

int32_t VLString::compareText(const char* text) const {
  return sign(std::strcmp(mpText, text == nullptr ? "" : text));
}

int32_t VLString::compareNoCase(const char* text) const {
  // With INT32_MAX as the limit, the NUL ends the comparison.
  return compareFolded(mpText, text == nullptr ? "" : text, INT32_MAX);
}

int32_t VLString::compareNoCaseN(const char* a, const char* b, int32_t n) {
  return compareFolded(a == nullptr ? "" : a, b == nullptr ? "" : b, n);
}

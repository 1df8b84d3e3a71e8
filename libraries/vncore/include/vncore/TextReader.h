// Reads code points from text in one of the four encodings.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vncore/TextEncoding.h"

namespace Core {

// A counted 8-bit text.
struct CountedText {
  const char* mpText;
  std::size_t mLength;
};

class TextReader {
 public:
  // As a length: the text ends at its terminator.
  static constexpr std::size_t UntilTerminator = SIZE_MAX;

  TextReader() { clear(); }

  // length in units; 0 remaining for a null text.
  void init(const void* text, std::size_t length, Encoding encoding);
  void initLatin1(const char* text, std::size_t length) { init(text, length, Encoding::Latin1); }
  void initUtf8(const char* text, std::size_t length) { init(text, length, Encoding::Utf8); }
  void initUtf16(const char16_t* text, std::size_t length) { init(text, length, Encoding::Utf16); }
  void initUtf32(const char32_t* text, std::size_t length) { init(text, length, Encoding::Utf32); }
  // Latin-1 over a counted 8-bit text.
  void initFromText(const CountedText& text) { initLatin1(text.mpText, text.mLength); }
  // Latin-1, no text.
  void clear() { init(nullptr, 0, Encoding::Latin1); }
  // Back to the start with the initial encoding, status Ok.
  void rewind();

  // The next code point, or 0 with the status telling why: EndOfInput, Terminator (the reader
  // is then at its end) or InvalidInput (the cursor stays before the offending units).
  char32_t next();
  // Advances one unit; false with EndOfInput at the end.
  bool skipUnit();

  TextStatus status() const { return mStatus; }
  Encoding encoding() const { return mEncoding; }
  const void* cursor() const { return mpCursor; }
  std::size_t remaining() const { return mRemaining; }

 private:
  void consume(std::size_t units);
  std::uint32_t unitAt(std::size_t index) const;
  char32_t endOfText();

  std::size_t mUnitSize;
  Encoding mEncoding;
  TextStatus mStatus;
  const void* mpStart;
  std::size_t mLength;
  Encoding mInitialEncoding;
  const void* mpCursor;
  std::size_t mRemaining;
};

}  // namespace Core

// Writes code points as text in one of the four encodings, into a buffer or only counting.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vncore/TextEncoding.h"
#include "vncore/TextReader.h"

namespace Core {

class TextWriter {
 public:
  static constexpr std::size_t Unbounded = SIZE_MAX;

  TextWriter() { initCounting(Encoding::Latin1, 0); }

  // replacement: the Latin-1 unit written for a code point above 0xFF; 0 drops such code points.
  void initCounting(Encoding encoding, unsigned char replacement);
  void initLatin1(char* buffer, std::size_t capacity, unsigned char replacement);
  void initUtf8(char* buffer, std::size_t capacity, unsigned char replacement);
  void initUtf16(char16_t* buffer, std::size_t capacity, unsigned char replacement);
  void initUtf32(char32_t* buffer, std::size_t capacity, unsigned char replacement);
  // Allocates capacity units (0: the counted length + 1) with Core::alloc for the caller to
  // free; length and count start again at 0. False when allocation fails.
  bool allocate(std::size_t capacity);
  void setEncoding(Encoding encoding);

  // Appends one code point; false with Unwritable (0, above 0x10FFFF, surrogate) or OutputFull
  // (nothing written). Counts only, without a buffer.
  bool put(char32_t codePoint);
  // Validates the code point and adds the units it would take.
  bool count(char32_t codePoint);
  // Writes a zero unit when a buffer is set and room remains (counted in the length; no room is
  // left afterwards); false otherwise.
  bool terminate();

  TextStatus status() const { return mStatus; }
  Encoding encoding() const { return mEncoding; }
  void* buffer() const { return mpBuffer; }
  std::size_t length() const { return mLength; }
  std::size_t codePoints() const { return mCodePoints; }

 private:
  void init(void* buffer, std::size_t capacity, Encoding encoding, unsigned char replacement);
  // The code point to write (the replacement for Latin-1), 0 to drop it, after validation.
  bool resolve(char32_t& codePoint);
  std::size_t unitsFor(char32_t codePoint) const;

  std::size_t mUnitSize;
  Encoding mEncoding;
  TextStatus mStatus;
  void* mpBuffer;
  std::size_t mRemaining;
  std::size_t mLength;
  std::size_t mCodePoints;
  unsigned char mReplacement;
};

// Moves every code point of the reader into the writer (only measuring without a buffer) until
// the reader gives none (the reader's status) or the writer refuses one (the writer's status).
TextStatus transcode(TextWriter& writer, TextReader& reader);

}  // namespace Core

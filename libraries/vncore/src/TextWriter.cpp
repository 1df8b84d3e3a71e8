/*
 * Encodes code points into a buffer, or only measures them when there is no buffer. A typical
 * two-pass use is initCounting, transcode, allocate with 0, a rewind of the reader, transcode
 * again and then terminate. The length, the remaining room and the capacity are all in code units
 * of the current encoding, not in bytes.
 */
#include "vncore/TextWriter.h"

#include "vncore/Memory.h"
#include "vncore/Utf.h"

namespace Core {

void TextWriter::init(void* buffer, std::size_t capacity, Encoding encoding, unsigned char replacement) {
  setEncoding(encoding);
  mStatus = TextStatus::Ok;
  mpBuffer = buffer;
  // Without a buffer nothing can run full, and put goes to count instead of writing.
  mRemaining = buffer != nullptr ? capacity : Unbounded;
  mLength = 0;
  mCodePoints = 0;
  mReplacement = replacement;
}

void TextWriter::initCounting(Encoding encoding, unsigned char replacement) {
  init(nullptr, 0, encoding, replacement);
}

void TextWriter::initLatin1(char* buffer, std::size_t capacity, unsigned char replacement) {
  init(buffer, capacity, Encoding::Latin1, replacement);
}

void TextWriter::initUtf8(char* buffer, std::size_t capacity, unsigned char replacement) {
  init(buffer, capacity, Encoding::Utf8, replacement);
}

void TextWriter::initUtf16(char16_t* buffer, std::size_t capacity, unsigned char replacement) {
  init(buffer, capacity, Encoding::Utf16, replacement);
}

void TextWriter::initUtf32(char32_t* buffer, std::size_t capacity, unsigned char replacement) {
  init(buffer, capacity, Encoding::Utf32, replacement);
}

bool TextWriter::allocate(std::size_t capacity) {
  // A capacity of 0 takes the length counted so far plus one unit for the terminator, so a count
  // of 5 gives 6 units.
  if (capacity == 0) {
    capacity = mLength + 1;
  }
  // The division tests for overflow before the multiplication below could wrap to a small size.
  if (capacity > SIZE_MAX / mUnitSize) {
    return false;
  }
  void* buffer = Core::alloc(capacity * mUnitSize);
  if (buffer == nullptr) {
    return false;
  }
  mpBuffer = buffer;
  mRemaining = capacity;
  mLength = 0;
  mCodePoints = 0;
  mStatus = TextStatus::Ok;
  return true;
}

void TextWriter::setEncoding(Encoding encoding) {
  mEncoding = validEncoding(encoding);
  mUnitSize = unitSize(mEncoding);
}

// Settles what is really written. In Latin1 a code point above 0xFF, such as 0x20AC, becomes the
// replacement byte, and other encodings keep it as it is.
bool TextWriter::resolve(char32_t& codePoint) {
  if (!isScalarValue(codePoint)) {
    mStatus = TextStatus::Unwritable;
    return false;
  }
  if (mEncoding == Encoding::Latin1 && codePoint > 0xFF) {
    codePoint = mReplacement;
  }
  return true;
}

std::size_t TextWriter::unitsFor(char32_t codePoint) const {
  switch (mEncoding) {
    case Encoding::Utf8:
      return utf8Length(codePoint);
    case Encoding::Utf16:
      return codePoint > 0xFFFF ? 2 : 1;
    default:
      return 1;
  }
}

bool TextWriter::count(char32_t codePoint) {
  if (!resolve(codePoint)) {
    return false;
  }
  mStatus = TextStatus::Ok;
  // A replacement of 0 arrives here as code point 0, so the character is dropped and the call
  // still succeeds. put does the same, which keeps both passes at equal lengths.
  if (codePoint != 0) {
    mLength += unitsFor(codePoint);
    ++mCodePoints;
  }
  return true;
}

bool TextWriter::put(char32_t codePoint) {
  if (mpBuffer == nullptr) {
    return count(codePoint);
  }
  if (!resolve(codePoint)) {
    return false;
  }
  mStatus = TextStatus::Ok;
  if (codePoint == 0) {
    return true;
  }
  const std::size_t units = unitsFor(codePoint);
  // The room is tested for the whole code point, so a full buffer never ends in half a sequence or
  // a lone surrogate.
  if (mRemaining < units) {
    mStatus = TextStatus::OutputFull;
    return false;
  }
  switch (mEncoding) {
    case Encoding::Utf8:
      utf8Encode(static_cast<char*>(mpBuffer) + mLength, codePoint);
      break;
    case Encoding::Utf16: {
      char16_t* at = static_cast<char16_t*>(mpBuffer) + mLength;
      if (units == 2) {
        // 0xD7C0 is 0xD800 less 0x40, which takes off the 0x10000 offset within the shift. 0x1F600
        // gives 0xD7C0 + 0x7D = 0xD83D, then 0xDC00 | 0x200 = 0xDE00.
        at[0] = static_cast<char16_t>(0xD7C0 + (codePoint >> 10));
        at[1] = static_cast<char16_t>(0xDC00 | (codePoint & 0x3FF));
      } else {
        at[0] = static_cast<char16_t>(codePoint);
      }
      break;
    }
    case Encoding::Utf32:
      static_cast<char32_t*>(mpBuffer)[mLength] = codePoint;
      break;
    default:
      static_cast<unsigned char*>(mpBuffer)[mLength] = static_cast<unsigned char>(codePoint);
      break;
  }
  mLength += units;
  mRemaining -= units;
  ++mCodePoints;
  return true;
}

bool TextWriter::terminate() {
  if (mpBuffer == nullptr || mRemaining == 0) {
    return false;
  }
  switch (mEncoding) {
    case Encoding::Utf16:
      static_cast<char16_t*>(mpBuffer)[mLength] = 0;
      break;
    case Encoding::Utf32:
      static_cast<char32_t*>(mpBuffer)[mLength] = 0;
      break;
    default:
      static_cast<char*>(mpBuffer)[mLength] = 0;
      break;
  }
  // The terminator counts towards the length, and the zeroed remainder refuses further text and a
  // second terminator.
  ++mLength;
  mRemaining = 0;
  return true;
}

// Copies until either side stops and returns that side's status. It adds no terminator, and a code
// point that the writer refuses has already been consumed from the reader.
TextStatus transcode(TextWriter& writer, TextReader& reader) {
  for (;;) {
    const char32_t codePoint = reader.next();
    if (codePoint == 0) {
      return reader.status();
    }
    if (!writer.put(codePoint)) {
      return writer.status();
    }
  }
}

}  // namespace Core

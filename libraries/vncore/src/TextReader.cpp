/*
 * Walks a text in one of four encodings and yields one code point per call to next. init sets the
 * cursor, rewind repeats init with the remembered arguments, and next and skipUnit both advance
 * through consume. A return of 0 from next carries no character, so the reason has to be read from
 * the status.
 */
#include "vncore/TextReader.h"

#include "vncore/Utf.h"

namespace Core {

void TextReader::init(const void* text, std::size_t length, Encoding encoding) {
  mEncoding = validEncoding(encoding);
  mUnitSize = unitSize(mEncoding);
  mStatus = TextStatus::Ok;
  mpStart = text;
  mLength = text != nullptr ? length : 0;
  mInitialEncoding = mEncoding;
  mpCursor = text;
  mRemaining = mLength;
}

void TextReader::rewind() {
  init(mpStart, mLength, mInitialEncoding);
}

std::uint32_t TextReader::unitAt(std::size_t index) const {
  switch (mEncoding) {
    case Encoding::Utf16:
      return static_cast<const char16_t*>(mpCursor)[index];
    case Encoding::Utf32:
      return static_cast<const char32_t*>(mpCursor)[index];
    default:
      return static_cast<const unsigned char*>(mpCursor)[index];
  }
}

void TextReader::consume(std::size_t units) {
  mpCursor = static_cast<const unsigned char*>(mpCursor) + units * mUnitSize;
  // An UntilTerminator length is a marker and not a count, so it must stay unchanged until the
  // terminator is found.
  if (mRemaining != UntilTerminator) {
    mRemaining -= units;
  }
}

char32_t TextReader::endOfText() {
  // Zeroing the remainder makes later calls report EndOfInput and keeps them from reading behind
  // the terminator.
  mRemaining = 0;
  mStatus = TextStatus::Terminator;
  return 0;
}

char32_t TextReader::next() {
  if (mRemaining == 0) {
    mStatus = TextStatus::EndOfInput;
    return 0;
  }
  const char32_t unit = unitAt(0);
  if (unit == 0) {
    return endOfText();
  }
  char32_t codePoint = unit;
  std::size_t units = 1;
  if (mEncoding == Encoding::Utf8) {
    const char* cursor = static_cast<const char*>(mpCursor);
    bool ok = false;
    codePoint = utf8Decode(cursor, mRemaining, ok);
    units = static_cast<std::size_t>(cursor - static_cast<const char*>(mpCursor));
    // A failed decode still returns a substitute code point, which is dropped here so that it
    // isn't taken for text.
    codePoint = ok ? codePoint : 0;
  } else if (mEncoding == Encoding::Utf16) {
    const char16_t* cursor = static_cast<const char16_t*>(mpCursor);
    codePoint = utf16Decode(cursor, mRemaining);
    units = static_cast<std::size_t>(cursor - static_cast<const char16_t*>(mpCursor));
  }
  if (!isScalarValue(codePoint)) {
    mStatus = TextStatus::InvalidInput;
    return 0;
  }
  consume(units);
  mStatus = TextStatus::Ok;
  return codePoint;
}

// Steps over one code unit, for instance after next reported InvalidInput and left the cursor in
// place. A counted text may step over a zero unit, but an unterminated length stops there.
bool TextReader::skipUnit() {
  if (mRemaining == 0 || (mRemaining == UntilTerminator && unitAt(0) == 0)) {
    mStatus = TextStatus::EndOfInput;
    return false;
  }
  consume(1);
  return true;
}

}  // namespace Core

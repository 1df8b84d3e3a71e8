/*
 * Converts terminated text between UTF-8, UTF-16 and UTF-32. The public functions only choose the
 * encoding and the unit type; convert does the work by joining a TextReader to a TextWriter
 * through transcode. The dup functions run it twice, first to measure and then to fill a block of
 * the right size. The source must end with a terminator, as no length is passed in.
 */
#include "vncore/TextConvert.h"

#include "vncore/Memory.h"
#include "vncore/TextReader.h"
#include "vncore/TextWriter.h"

namespace Core {
namespace {

// Left without a general definition, so that a unit type lacking its own specialisation fails to
// build instead of picking a wrong encoding.
template <typename Unit>
void initWriter(TextWriter& writer, Unit* destination, std::size_t capacity);

template <>
void initWriter(TextWriter& writer, char* destination, std::size_t capacity) {
  writer.initUtf8(destination, capacity, 0);
}

template <>
void initWriter(TextWriter& writer, char16_t* destination, std::size_t capacity) {
  writer.initUtf16(destination, capacity, 0);
}

template <>
void initWriter(TextWriter& writer, char32_t* destination, std::size_t capacity) {
  writer.initUtf32(destination, capacity, 0);
}

template <typename Unit>
TextResult convert(const void* source, Encoding from, Unit* destination, std::size_t capacity) {
  TextReader reader;
  reader.init(source, TextReader::UntilTerminator, from);
  TextWriter writer;
  // Capacity 0 is treated like a null destination, and the writer then only measures.
  initWriter<Unit>(writer, capacity != 0 ? destination : nullptr, capacity);
  TextStatus status = transcode(writer, reader);
  // Read before terminate runs, so the terminator is not part of the reported length.
  const std::size_t length = writer.length();
  // Both are normal ways for the input to end, so callers see Ok.
  if (status == TextStatus::Terminator || status == TextStatus::EndOfInput) {
    status = TextStatus::Ok;
  }
  // The terminator is attempted after an error too, which leaves a usable string where there is
  // room for it. If it does not fit, OutputFull is reported only when no earlier error would be
  // hidden by it.
  if (writer.buffer() != nullptr && !writer.terminate() && status == TextStatus::Ok) {
    status = TextStatus::OutputFull;
  }
  return {length, status};
}

// Returns null for conversion errors, for empty text and when memory runs out. Otherwise the
// caller owns the block and must release it with Core::free, since it comes from Core::alloc.
template <typename Unit>
Unit* duplicate(const void* source, Encoding from) {
  const TextResult measured = convert<Unit>(source, from, nullptr, 0);
  // The limit on the length keeps the size below from overflowing, with the terminator included. A
  // measured length of 2 in char16_t asks for 3 units, 6 bytes.
  if (measured.status != TextStatus::Ok || measured.length == 0 || measured.length >= SIZE_MAX / sizeof(Unit)) {
    return nullptr;
  }
  Unit* text = static_cast<Unit*>(Core::alloc((measured.length + 1) * sizeof(Unit)));
  if (text != nullptr) {
    convert<Unit>(source, from, text, measured.length + 1);
  }
  return text;
}

}  // namespace

TextResult utf8ToUtf16(const char* source, char16_t* destination, std::size_t capacity) {
  // The unit type follows from the destination pointer, so only the source encoding has to be
  // named.
  return convert(source, Encoding::Utf8, destination, capacity);
}

TextResult utf32ToUtf16(const char32_t* source, char16_t* destination, std::size_t capacity) {
  return convert(source, Encoding::Utf32, destination, capacity);
}

TextResult utf8ToUtf32(const char* source, char32_t* destination, std::size_t capacity) {
  return convert(source, Encoding::Utf8, destination, capacity);
}

TextResult utf16ToUtf32(const char16_t* source, char32_t* destination, std::size_t capacity) {
  return convert(source, Encoding::Utf16, destination, capacity);
}

TextResult utf16ToUtf8(const char16_t* source, char* destination, std::size_t capacity) {
  return convert(source, Encoding::Utf16, destination, capacity);
}

TextResult utf32ToUtf8(const char32_t* source, char* destination, std::size_t capacity) {
  return convert(source, Encoding::Utf32, destination, capacity);
}

char16_t* dupUtf8ToUtf16(const char* source) {
  // Here the unit type appears only in the return type and cannot be deduced, so it is given
  // explicitly.
  return duplicate<char16_t>(source, Encoding::Utf8);
}

char16_t* dupUtf32ToUtf16(const char32_t* source) {
  return duplicate<char16_t>(source, Encoding::Utf32);
}

char32_t* dupUtf8ToUtf32(const char* source) {
  return duplicate<char32_t>(source, Encoding::Utf8);
}

char32_t* dupUtf16ToUtf32(const char16_t* source) {
  return duplicate<char32_t>(source, Encoding::Utf16);
}

char* dupUtf16ToUtf8(const char16_t* source) {
  return duplicate<char>(source, Encoding::Utf16);
}

char* dupUtf32ToUtf8(const char32_t* source) {
  return duplicate<char>(source, Encoding::Utf32);
}

}  // namespace Core

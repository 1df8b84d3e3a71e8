/*
 * Provides a UNICODE_STRING that owns its buffer, allocated once at construction and freed by the
 * destructor, so the capacity is fixed. setDecimal and assign empty the string before writing,
 * while append and appendText add to what is there and take a null text as nothing to add.
 */
#include "kernel/KeUnicodeString.h"

#include <cstring>

#include "vncore/Memory.h"

namespace {

constexpr ULONGLONG maxBytes = 65535;
constexpr ULONGLONG spareBytes = 8;

}  // namespace

KeUnicodeString::KeUnicodeString(ULONG characters) : UNICODE_STRING{0, 0, nullptr} {
  // Ten characters give 2 * 10 + 8 = 28 bytes. The 64-bit sum cannot wrap for a large count, and
  // the cap keeps the size within the USHORT of MaximumLength.
  ULONGLONG bytes = 2ull * characters + spareBytes;
  if (bytes > maxBytes) {
    bytes = maxBytes;
  }
  Buffer = static_cast<PWSTR>(Core::alloc(static_cast<std::size_t>(bytes)));
  if (Buffer != nullptr) {
    std::memset(Buffer, 0, static_cast<std::size_t>(bytes));
    MaximumLength = static_cast<USHORT>(bytes);
  }
}

KeUnicodeString::~KeUnicodeString() {
  Core::free(Buffer);
}

void KeUnicodeString::clear() {
  std::memset(Buffer, 0, MaximumLength);
  Length = 0;
}

NTSTATUS KeUnicodeString::setDecimal(ULONG value) {
  if (!isValid()) {
    return STATUS_NO_MEMORY;
  }
  clear();
  return RtlIntegerToUnicodeString(value, 10, this);
}

NTSTATUS KeUnicodeString::append(PCUNICODE_STRING text) {
  if (!isValid()) {
    return STATUS_NO_MEMORY;
  }
  return text != nullptr ? RtlAppendUnicodeStringToString(this, text) : STATUS_SUCCESS;
}

NTSTATUS KeUnicodeString::appendText(PCWSTR text) {
  if (!isValid()) {
    return STATUS_NO_MEMORY;
  }
  return text != nullptr ? RtlAppendUnicodeToString(this, text) : STATUS_SUCCESS;
}

NTSTATUS KeUnicodeString::assign(PCWSTR text) {
  if (!isValid()) {
    return STATUS_NO_MEMORY;
  }
  clear();
  return appendText(text);
}

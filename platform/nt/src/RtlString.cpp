/*
 * Implements counted-string services: initialising, copying, appending, converting, freeing and
 * comparing. Length and MaximumLength are in bytes, while buffers of wide text are indexed in
 * WCHARs, so the code converts through kWchar. Sums are formed in std::size_t, because USHORT
 * fields could wrap. A terminator is not part of Length. Buffers allocated by a conversion must go
 * back through the matching free routine, which expects the same pool tag.
 */
#include "nt/RtlString.h"

#include <cstring>
#include <string>

#include "PoolInternal.h"
#include "Utf16Text.h"

namespace {

// The unit that separates byte counts from indices throughout.
constexpr std::size_t kWchar = sizeof(WCHAR);
// The longest counted text: USHORT lengths, even for wide text.
constexpr std::size_t kLongestUnicode = 0xFFFC;
// One less than the USHORT maximum, so that MaximumLength, with the terminator byte added, is at
// most 0xFFFF.
constexpr std::size_t kLongestAnsi = 0xFFFE;
// "AStr", the tag of converted ANSI buffers.
constexpr ULONG kAnsiTag = 0x72745341;

// Writes a terminator after Length when a whole WCHAR still fits.
void terminate(PUNICODE_STRING string) {
  // With Length 6, a MaximumLength of 8 gets a zero at index 3; with 7 nothing is written.
  if (string->Length + kWchar <= string->MaximumLength) {
    string->Buffer[string->Length / kWchar] = 0;
  }
}

// Appends bytes of wide text, all or nothing.
NTSTATUS appendBytes(PUNICODE_STRING destination, const WCHAR* source, std::size_t bytes) {
  if (destination == nullptr) {
    return STATUS_INVALID_PARAMETER;
  }
  if (bytes == 0) {
    return STATUS_SUCCESS;
  }
  // Only the text must fit, not a terminator, so a successful append can leave the buffer full and
  // unterminated.
  if (destination->Length + bytes > destination->MaximumLength) {
    return STATUS_BUFFER_TOO_SMALL;
  }
  // memmove allows overlap, as when a string is appended to itself.
  std::memmove(reinterpret_cast<UCHAR*>(destination->Buffer) + destination->Length, source, bytes);
  destination->Length = static_cast<USHORT>(destination->Length + bytes);
  terminate(destination);
  return STATUS_SUCCESS;
}

// Folds ASCII letters only: 0x71 becomes 0x51, while accented or non-Latin letters compare by
// their exact code.
WCHAR foldCase(WCHAR c, BOOLEAN caseInSensitive) {
  return caseInSensitive && c >= u'a' && c <= u'z' ? static_cast<WCHAR>(c - (u'a' - u'A')) : c;
}

}  // namespace

// Copies nothing: Buffer points at source, which must outlive the string. A null source gives an
// empty string with zero lengths and a null Buffer.
VOID RtlInitUnicodeString(PUNICODE_STRING destination, PCWSTR source) {
  if (destination == nullptr) {
    return;
  }
  std::size_t bytes = source != nullptr ? nt::detail::utf16Length(source) * kWchar : 0;
  // Longer text is cut silently, keeping MaximumLength, which is 2 bytes more, at 0xFFFE at most.
  if (bytes > kLongestUnicode) {
    bytes = kLongestUnicode;
  }
  destination->Length = static_cast<USHORT>(bytes);
  destination->MaximumLength = static_cast<USHORT>(source != nullptr ? bytes + kWchar : 0);
  destination->Buffer = const_cast<PWSTR>(source);
}

// As with the wide variant, Buffer refers to the caller's text and no copy is made.
VOID RtlInitAnsiString(PANSI_STRING destination, PCSZ source) {
  if (destination == nullptr) {
    return;
  }
  std::size_t bytes = source != nullptr ? std::strlen(source) : 0;
  if (bytes > kLongestAnsi) {
    bytes = kLongestAnsi;
  }
  destination->Length = static_cast<USHORT>(bytes);
  destination->MaximumLength = static_cast<USHORT>(source != nullptr ? bytes + 1 : 0);
  destination->Buffer = const_cast<PCHAR>(source);
}

// Truncates without reporting it, so callers who care must compare lengths. A null source or
// source buffer only empties the destination and leaves its buffer content alone.
VOID RtlCopyUnicodeString(PUNICODE_STRING destination, PCUNICODE_STRING source) {
  if (destination == nullptr) {
    return;
  }
  if (source == nullptr || source->Buffer == nullptr) {
    destination->Length = 0;
    return;
  }
  std::size_t bytes = source->Length < destination->MaximumLength ? source->Length : destination->MaximumLength;
  // Keeps whole characters: a 10-byte source into a MaximumLength of 7 copies 6 bytes.
  bytes -= bytes % kWchar;
  std::memmove(destination->Buffer, source->Buffer, bytes);
  destination->Length = static_cast<USHORT>(bytes);
  terminate(destination);
}

NTSTATUS RtlAppendUnicodeToString(PUNICODE_STRING destination, PCWSTR source) {
  if (source == nullptr) {
    return destination != nullptr ? STATUS_SUCCESS : STATUS_INVALID_PARAMETER;
  }
  return appendBytes(destination, source, nt::detail::utf16Length(source) * kWchar);
}

NTSTATUS RtlAppendUnicodeStringToString(PUNICODE_STRING destination, PCUNICODE_STRING source) {
  if (source == nullptr || source->Buffer == nullptr) {
    return destination != nullptr ? STATUS_SUCCESS : STATUS_INVALID_PARAMETER;
  }
  // Drops an odd trailing byte, so that Length grows by whole WCHARs.
  return appendBytes(destination, source->Buffer, source->Length - source->Length % kWchar);
}

NTSTATUS RtlIntegerToUnicodeString(ULONG value, ULONG base, PUNICODE_STRING string) {
  if (base == 0) {
    base = 10;
  }
  if ((base != 2 && base != 8 && base != 10 && base != 16) || string == nullptr) {
    return STATUS_INVALID_PARAMETER;
  }
  // 32 digits are enough for the longest case, a 32-bit ULONG in base 2.
  WCHAR digits[32];
  std::size_t count = 0;
  // Produces the lowest digit first: 26 in base 16 gives "A" then "1", and the copy below reverses
  // it to "1A". The body runs at least once, so 0 becomes "0".
  do {
    digits[count++] = u"0123456789ABCDEF"[value % base];
    value /= base;
  } while (value != 0);
  // Room for the terminator is required here: "1A" needs 6 bytes. On overflow the string is left
  // unchanged.
  if ((count + 1) * kWchar > string->MaximumLength || string->Buffer == nullptr) {
    return STATUS_BUFFER_OVERFLOW;
  }
  for (std::size_t i = 0; i < count; ++i) {
    string->Buffer[i] = digits[count - 1 - i];
  }
  string->Buffer[count] = 0;
  string->Length = static_cast<USHORT>(count * kWchar);
  return STATUS_SUCCESS;
}

// Converts to UTF-8, so one source unit can need several bytes. The result is either put in a new
// pool buffer or written to the caller's buffer, cut short with STATUS_BUFFER_OVERFLOW if it does
// not fit.
NTSTATUS RtlUnicodeStringToAnsiString(PANSI_STRING destination, PCUNICODE_STRING source,
                                      BOOLEAN allocateDestinationString) {
  if (destination == nullptr || source == nullptr) {
    return STATUS_INVALID_PARAMETER;
  }
  const std::size_t units = source->Buffer != nullptr ? source->Length / kWchar : 0;
  const std::string text = nt::detail::utf16ToUtf8(source->Buffer, units);
  if (text.size() > kLongestAnsi) {
    return STATUS_INVALID_PARAMETER_2;
  }
  if (allocateDestinationString) {
    auto* buffer = static_cast<PCHAR>(nt::detail::poolAllocate(
        PagedPool, text.size() + 1, kAnsiTag, "RtlUnicodeStringToAnsiString", __builtin_return_address(0)));
    if (buffer == nullptr) {
      return STATUS_NO_MEMORY;
    }
    // The extra byte copies the terminator that c_str supplies. The fields are set only after the
    // allocation succeeded, so STATUS_NO_MEMORY leaves the destination as it was.
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    destination->Buffer = buffer;
    destination->Length = static_cast<USHORT>(text.size());
    destination->MaximumLength = static_cast<USHORT>(text.size() + 1);
    return STATUS_SUCCESS;
  }
  // Also keeps the MaximumLength - 1 below from wrapping at 0.
  if (destination->Buffer == nullptr || destination->MaximumLength == 0) {
    return STATUS_BUFFER_OVERFLOW;
  }
  // Strictly less, because the terminator needs a byte: 4 bytes of text need a MaximumLength of 5.
  if (text.size() < destination->MaximumLength) {
    std::memcpy(destination->Buffer, text.c_str(), text.size() + 1);
    destination->Length = static_cast<USHORT>(text.size());
    return STATUS_SUCCESS;
  }
  // Converts again with a limit that leaves one byte for the terminator.
  const std::string prefix = nt::detail::utf16ToUtf8(source->Buffer, units, destination->MaximumLength - 1U);
  std::memcpy(destination->Buffer, prefix.c_str(), prefix.size() + 1);
  destination->Length = static_cast<USHORT>(prefix.size());
  return STATUS_BUFFER_OVERFLOW;
}

VOID RtlFreeAnsiString(PANSI_STRING string) {
  if (string == nullptr || string->Buffer == nullptr) {
    return;
  }
  nt::detail::poolFree(string->Buffer, kAnsiTag, true, "RtlFreeAnsiString", __builtin_return_address(0));
  // Clearing the fields makes a second call on the same string do nothing.
  string->Buffer = nullptr;
  string->Length = 0;
  string->MaximumLength = 0;
}

// For buffers allocated under kUnicodeStringTag, such as those RtlQueryRegistryValues stores in a
// string whose Buffer was null.
VOID RtlFreeUnicodeString(PUNICODE_STRING string) {
  if (string == nullptr || string->Buffer == nullptr) {
    return;
  }
  nt::detail::poolFree(string->Buffer, nt::detail::kUnicodeStringTag, true, "RtlFreeUnicodeString",
                       __builtin_return_address(0));
  string->Buffer = nullptr;
  string->Length = 0;
  string->MaximumLength = 0;
}

// Both strings must be non-null. The sign gives the order, and the size is a difference rather
// than 1 or -1: "a" against "c" gives -2. If one is a prefix of the other, the shorter sorts
// first: "ab" against "abc" gives -1.
LONG RtlCompareUnicodeString(PCUNICODE_STRING string1, PCUNICODE_STRING string2, BOOLEAN caseInSensitive) {
  const std::size_t units1 = string1->Length / kWchar;
  const std::size_t units2 = string2->Length / kWchar;
  for (std::size_t i = 0; i < units1 && i < units2; ++i) {
    const LONG difference = static_cast<LONG>(foldCase(string1->Buffer[i], caseInSensitive)) -
                            static_cast<LONG>(foldCase(string2->Buffer[i], caseInSensitive));
    if (difference != 0) {
      return difference;
    }
  }
  return static_cast<LONG>(units1) - static_cast<LONG>(units2);
}

BOOLEAN RtlEqualUnicodeString(PCUNICODE_STRING string1, PCUNICODE_STRING string2, BOOLEAN caseInSensitive) {
  // Unequal lengths settle the answer without reading either buffer.
  return string1->Length / kWchar == string2->Length / kWchar &&
         RtlCompareUnicodeString(string1, string2, caseInSensitive) == 0;
}

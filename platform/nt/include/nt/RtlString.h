// Counted strings. Lengths are in bytes and need no terminator; the routines add one where there is room.
// The machine's ANSI code page is UTF-8: conversions encode whole characters, unpaired surrogates as U+FFFD.
#pragma once

#include "nt/NtStatus.h"
#include "platform/WinTypes.h"

using PWSTR = WCHAR*;
using PCWSTR = const WCHAR*;
using PCHAR = CHAR*;
using PCSZ = const CHAR*;

struct UNICODE_STRING {
  USHORT Length;
  USHORT MaximumLength;
  PWSTR Buffer;
};
using PUNICODE_STRING = UNICODE_STRING*;
using PCUNICODE_STRING = const UNICODE_STRING*;

struct ANSI_STRING {
  USHORT Length;
  USHORT MaximumLength;
  PCHAR Buffer;
};
using PANSI_STRING = ANSI_STRING*;
using PCANSI_STRING = const ANSI_STRING*;

// Points the string at a terminated text (not copied); Length excludes the terminator, MaximumLength includes
// it. A text longer than 32766 characters is cut to that length. A null text gives the empty string.
VOID RtlInitUnicodeString(PUNICODE_STRING destination, PCWSTR source);
// The same for 8-bit text, cut at 65534 characters.
VOID RtlInitAnsiString(PANSI_STRING destination, PCSZ source);

// Copies as much of source as fits in destination's MaximumLength; a null source empties destination.
VOID RtlCopyUnicodeString(PUNICODE_STRING destination, PCUNICODE_STRING source);
// Append the whole source or nothing: STATUS_BUFFER_TOO_SMALL when it does not fit. A null source appends nothing.
NTSTATUS RtlAppendUnicodeToString(PUNICODE_STRING destination, PCWSTR source);
NTSTATUS RtlAppendUnicodeStringToString(PUNICODE_STRING destination, PCUNICODE_STRING source);

// Replaces the string's text with value's digits in base 2, 8, 10 or 16 (0 means 10), upper-case, terminated.
// STATUS_INVALID_PARAMETER for another base; STATUS_BUFFER_OVERFLOW, string unchanged, when digits and
// terminator do not fit.
NTSTATUS RtlIntegerToUnicodeString(ULONG value, ULONG base, PUNICODE_STRING string);

// Converts to the ANSI code page. With allocateDestinationString the buffer comes from paged pool (free it
// with RtlFreeAnsiString; STATUS_NO_MEMORY when there is none). Otherwise the text goes into destination's
// buffer: when it does not fit, as many whole characters as fit are stored, terminated, and the result is
// STATUS_BUFFER_OVERFLOW. STATUS_INVALID_PARAMETER_2 when the result would exceed 65534 bytes.
NTSTATUS RtlUnicodeStringToAnsiString(PANSI_STRING destination, PCUNICODE_STRING source,
                                      BOOLEAN allocateDestinationString);
// Frees a buffer RtlUnicodeStringToAnsiString allocated and clears the string.
VOID RtlFreeAnsiString(PANSI_STRING string);
// Frees a buffer a kernel service allocated for the string (RtlQueryRegistryValues) and clears the string.
VOID RtlFreeUnicodeString(PUNICODE_STRING string);

// Compares character by character, then by length: < 0, 0 or > 0. Case folding covers A to Z only.
LONG RtlCompareUnicodeString(PCUNICODE_STRING string1, PCUNICODE_STRING string2, BOOLEAN caseInSensitive);
BOOLEAN RtlEqualUnicodeString(PCUNICODE_STRING string1, PCUNICODE_STRING string2, BOOLEAN caseInSensitive);

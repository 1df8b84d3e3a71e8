// KeUnicodeString: a UNICODE_STRING that owns its buffer, for registry paths and value names. The buffer comes
// from the core allocator, zeroed; when that fails MaximumLength is 0 and every operation does nothing.
#pragma once

#include "nt/NtStatus.h"
#include "nt/RtlString.h"
#include "platform/WinTypes.h"

class KeUnicodeString : public UNICODE_STRING {
 public:
  // Room for characters characters: min(2 x characters + 8, 65535) bytes, Length 0.
  explicit KeUnicodeString(ULONG characters);
  ~KeUnicodeString();
  KeUnicodeString(const KeUnicodeString&) = delete;
  KeUnicodeString& operator=(const KeUnicodeString&) = delete;

  bool isValid() const { return Buffer != nullptr; }

  // Each returns the string routine's status: text that does not fit is not appended (STATUS_BUFFER_TOO_SMALL,
  // STATUS_BUFFER_OVERFLOW), a null argument appends nothing (STATUS_SUCCESS), and a string without buffer
  // changes nothing (STATUS_NO_MEMORY).
  // Clears the text, then writes value's decimal digits.
  NTSTATUS setDecimal(ULONG value);
  NTSTATUS append(PCUNICODE_STRING text);
  NTSTATUS appendText(PCWSTR text);
  // Clears the text, then appends.
  NTSTATUS assign(PCWSTR text);

 private:
  void clear();
};

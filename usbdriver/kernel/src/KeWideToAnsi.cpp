#include "kernel/KeWideToAnsi.h"

#include <cstring>

#include "kernel/KePagedAllocation.h"
#include "nt/Pool.h"

namespace {

// The largest buffer whose size an ANSI_STRING and a u16 can carry, kept even.
constexpr ULONG kLargestBuffer = 0xFFFE;

}  // namespace

CHAR* keWideToAnsi(PCUNICODE_STRING text, USHORT* size16, ULONG* size32) {
  if (size16 != nullptr) {
    *size16 = 0;
  }
  if (size32 != nullptr) {
    *size32 = 0;
  }
  if (text == nullptr || text->Buffer == nullptr) {
    return nullptr;
  }
  const ULONG units = text->Length / sizeof(WCHAR);
  ULONG bytes = (units + 1) * sizeof(WCHAR);
  bytes = bytes < kLargestBuffer ? bytes : kLargestBuffer;
  auto* buffer = static_cast<CHAR*>(keAllocatePaged(bytes));
  if (buffer == nullptr) {
    return nullptr;
  }
  std::memset(buffer, 0, bytes);

  UNICODE_STRING source;
  source.Length = static_cast<USHORT>(units * sizeof(WCHAR));
  source.MaximumLength = source.Length;
  source.Buffer = text->Buffer;
  ANSI_STRING destination;
  destination.Length = 0;
  destination.MaximumLength = static_cast<USHORT>(bytes);
  destination.Buffer = buffer;
  // A text that needs more than the buffer keeps the whole characters that fit, terminated.
  const NTSTATUS status = RtlUnicodeStringToAnsiString(&destination, &source, FALSE);
  if (!NT_SUCCESS(status) && status != STATUS_BUFFER_OVERFLOW) {
    ExFreePool(buffer);
    return nullptr;
  }
  if (size16 != nullptr) {
    *size16 = static_cast<USHORT>(bytes);
  }
  if (size32 != nullptr) {
    *size32 = bytes;
  }
  return buffer;
}

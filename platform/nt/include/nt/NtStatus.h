// NTSTATUS: the kernel's 32-bit result codes. Negative values are warnings and errors.
#pragma once

#include "platform/WinTypes.h"

using NTSTATUS = LONG;

// Tests only the sign bit, so every code below 0x80000000 passes, including STATUS_TIMEOUT (0x102)
// and STATUS_PENDING (0x103). A caller that must tell those from completion compares the code
// itself.
constexpr bool NT_SUCCESS(NTSTATUS status) {
  return status >= 0;
}

namespace nt::detail {
// Takes the code unsigned because literals such as 0xC0000005 exceed LONG's range. The cast keeps
// the 32 bits, giving -1073741819 here, which is what makes NT_SUCCESS fail.
constexpr NTSTATUS status(ULONG code) {
  return static_cast<NTSTATUS>(code);
}
}  // namespace nt::detail

// Equal to STATUS_WAIT_0, so one switch cannot have a case for both.
inline constexpr NTSTATUS STATUS_SUCCESS = 0x00000000;
// A wait for any object returns STATUS_WAIT_0 + index, or STATUS_ABANDONED_WAIT_0 + index for an abandoned mutex.
inline constexpr NTSTATUS STATUS_WAIT_0 = 0x00000000;
inline constexpr NTSTATUS STATUS_ABANDONED = 0x00000080;
// Subtracting the base recovers the index: 0x82 means the object at index 2 was an abandoned
// mutex. Test this range as well as STATUS_WAIT_0, since both pass NT_SUCCESS.
inline constexpr NTSTATUS STATUS_ABANDONED_WAIT_0 = 0x00000080;
inline constexpr NTSTATUS STATUS_USER_APC = 0x000000C0;
inline constexpr NTSTATUS STATUS_ALERTED = 0x00000101;
// Passes NT_SUCCESS although nothing was signalled, so a timed wait must compare against it before
// using what it waited for.
inline constexpr NTSTATUS STATUS_TIMEOUT = 0x00000102;
// The request was accepted but has not finished; its final status arrives later.
inline constexpr NTSTATUS STATUS_PENDING = 0x00000103;

inline constexpr NTSTATUS STATUS_DATATYPE_MISALIGNMENT = nt::detail::status(0x80000002);
// A warning, yet negative, so NT_SUCCESS rejects it even where a registry query has filled the
// fixed part of the record. STATUS_BUFFER_TOO_SMALL means not even that part fitted.
inline constexpr NTSTATUS STATUS_BUFFER_OVERFLOW = nt::detail::status(0x80000005);
inline constexpr NTSTATUS STATUS_NO_MORE_FILES = nt::detail::status(0x80000006);
inline constexpr NTSTATUS STATUS_DEVICE_BUSY = nt::detail::status(0x80000011);
// The normal end of a ZwEnumerateKey loop, to be tested before the general failure check.
inline constexpr NTSTATUS STATUS_NO_MORE_ENTRIES = nt::detail::status(0x8000001A);

inline constexpr NTSTATUS STATUS_UNSUCCESSFUL = nt::detail::status(0xC0000001);
inline constexpr NTSTATUS STATUS_NOT_IMPLEMENTED = nt::detail::status(0xC0000002);
inline constexpr NTSTATUS STATUS_ACCESS_VIOLATION = nt::detail::status(0xC0000005);
inline constexpr NTSTATUS STATUS_INVALID_HANDLE = nt::detail::status(0xC0000008);
inline constexpr NTSTATUS STATUS_INVALID_PARAMETER = nt::detail::status(0xC000000D);
inline constexpr NTSTATUS STATUS_NO_SUCH_DEVICE = nt::detail::status(0xC000000E);
inline constexpr NTSTATUS STATUS_NO_SUCH_FILE = nt::detail::status(0xC000000F);
inline constexpr NTSTATUS STATUS_INVALID_DEVICE_REQUEST = nt::detail::status(0xC0000010);
// Returned from an IRP completion routine, it halts completion and leaves the IRP with that
// driver.
inline constexpr NTSTATUS STATUS_MORE_PROCESSING_REQUIRED = nt::detail::status(0xC0000016);
inline constexpr NTSTATUS STATUS_NO_MEMORY = nt::detail::status(0xC0000017);
inline constexpr NTSTATUS STATUS_ACCESS_DENIED = nt::detail::status(0xC0000022);
inline constexpr NTSTATUS STATUS_BUFFER_TOO_SMALL = nt::detail::status(0xC0000023);
inline constexpr NTSTATUS STATUS_OBJECT_TYPE_MISMATCH = nt::detail::status(0xC0000024);
inline constexpr NTSTATUS STATUS_OBJECT_NAME_INVALID = nt::detail::status(0xC0000033);
inline constexpr NTSTATUS STATUS_OBJECT_NAME_NOT_FOUND = nt::detail::status(0xC0000034);
inline constexpr NTSTATUS STATUS_MUTANT_NOT_OWNED = nt::detail::status(0xC0000046);
inline constexpr NTSTATUS STATUS_SEMAPHORE_LIMIT_EXCEEDED = nt::detail::status(0xC0000047);
inline constexpr NTSTATUS STATUS_DELETE_PENDING = nt::detail::status(0xC0000056);
inline constexpr NTSTATUS STATUS_INSUFFICIENT_RESOURCES = nt::detail::status(0xC000009A);
inline constexpr NTSTATUS STATUS_DEVICE_NOT_CONNECTED = nt::detail::status(0xC000009D);
inline constexpr NTSTATUS STATUS_NOT_SUPPORTED = nt::detail::status(0xC00000BB);
// The suffix gives the position of the rejected argument, counted from 1.
inline constexpr NTSTATUS STATUS_INVALID_PARAMETER_1 = nt::detail::status(0xC00000EF);
inline constexpr NTSTATUS STATUS_INVALID_PARAMETER_2 = nt::detail::status(0xC00000F0);
inline constexpr NTSTATUS STATUS_INVALID_PARAMETER_3 = nt::detail::status(0xC00000F1);
inline constexpr NTSTATUS STATUS_TOO_MANY_OPENED_FILES = nt::detail::status(0xC000011F);
inline constexpr NTSTATUS STATUS_CANCELLED = nt::detail::status(0xC0000120);
inline constexpr NTSTATUS STATUS_CANNOT_DELETE = nt::detail::status(0xC0000121);
inline constexpr NTSTATUS STATUS_INVALID_LEVEL = nt::detail::status(0xC0000148);
// The handle is still open and still needs ZwClose.
inline constexpr NTSTATUS STATUS_KEY_DELETED = nt::detail::status(0xC000017C);
inline constexpr NTSTATUS STATUS_INVALID_DEVICE_STATE = nt::detail::status(0xC0000184);
inline constexpr NTSTATUS STATUS_IO_DEVICE_ERROR = nt::detail::status(0xC0000185);
inline constexpr NTSTATUS STATUS_NO_MATCH = nt::detail::status(0xC0000272);
inline constexpr NTSTATUS STATUS_DEVICE_REMOVED = nt::detail::status(0xC00002B6);
inline constexpr NTSTATUS STATUS_NOINTERFACE = nt::detail::status(0xC00002B9);
inline constexpr NTSTATUS STATUS_POWER_STATE_INVALID = nt::detail::status(0xC00002D3);

// Internal: the Win32 error of a kernel status.
#pragma once

#include "nt/NtStatus.h"
#include "platform/WinTypes.h"

namespace win32 {

// ERROR_MR_MID_NOT_FOUND for a status without its own error.
DWORD errorOfStatus(NTSTATUS status);

}  // namespace win32

/*
 * Opens devices and sends them control requests on top of the nt system calls. CreateFileW
 * rewrites a Win32 device path into its NT form and returns the handle that DeviceIoControl takes.
 * Both are synchronous only, refuse overlapped use, and translate an NTSTATUS into the thread's
 * last error.
 */
#include "win32/DeviceIo.h"

#include <string>
#include <string_view>

#include "NtStatusErrors.h"
#include "StagedBuffer.h"
#include "nt/IoSystemCalls.h"
#include "win32/Errors.h"

namespace {

constexpr std::size_t kLongestPath = 32767;

// The NT form of a Win32 device path: "\\?\" and "\\.\" become "\??\". Empty for any other path.
std::u16string ntPathOf(std::u16string_view path) {
  if (path.size() < 4 || path[0] != u'\\' || path[1] != u'\\' || (path[2] != u'?' && path[2] != u'.') ||
      path[3] != u'\\') {
    return {};
  }
  return u"\\??\\" + std::u16string(path.substr(4));
}

BOOL fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

}  // namespace

HANDLE CreateFileW(LPCWSTR lpFileName, DWORD dwDesiredAccess, DWORD, LPSECURITY_ATTRIBUTES, DWORD dwCreationDisposition,
                   DWORD dwFlagsAndAttributes, HANDLE) {
  // The disposition is checked for its range only; it is not passed on to nt::createFile, and
  // neither are the share mode, the security attributes and the template handle.
  if (lpFileName == nullptr || dwCreationDisposition < CREATE_NEW || dwCreationDisposition > TRUNCATE_EXISTING) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  if ((dwFlagsAndAttributes & FILE_FLAG_OVERLAPPED) != 0) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return INVALID_HANDLE_VALUE;
  }
  std::size_t length = 0;
  while (lpFileName[length] != 0) {
    // The scan stops once the limit is passed, so an overlong name is not read to its end: 32767
    // units are accepted, a 32768th fails.
    if (++length > kLongestPath) {
      SetLastError(ERROR_FILENAME_EXCED_RANGE);
      return INVALID_HANDLE_VALUE;
    }
  }
  const std::u16string ntPath = ntPathOf(std::u16string_view(lpFileName, length));
  // Ordinary file paths have no NT form here and therefore count as not found.
  if (ntPath.empty()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  HANDLE handle = nullptr;
  const NTSTATUS status = nt::createFile(ntPath, dwDesiredAccess, &handle);
  SetLastError(win32::errorOfStatus(status));
  return NT_SUCCESS(status) ? handle : INVALID_HANDLE_VALUE;
}

BOOL DeviceIoControl(HANDLE hDevice, DWORD dwIoControlCode, LPVOID lpInBuffer, DWORD nInBufferSize, LPVOID lpOutBuffer,
                     DWORD nOutBufferSize, DWORD* lpBytesReturned, LPOVERLAPPED lpOverlapped) {
  // Cleared before any check, so the caller sees a count of 0 on each failing return.
  if (lpBytesReturned != nullptr) {
    *lpBytesReturned = 0;
  }
  if (lpOverlapped != nullptr) {
    return fail(ERROR_NOT_SUPPORTED);
  }
  // Both buffers are staged before the call, so running out of memory is reported before the
  // device sees the request.
  const win32::StagedBuffer input(lpInBuffer, nInBufferSize);
  const win32::StagedBuffer output(lpOutBuffer, nOutBufferSize);
  if (input.failed() || output.failed()) {
    return fail(ERROR_NOT_ENOUGH_MEMORY);
  }
  ULONG_PTR information = 0;
  const NTSTATUS status = nt::deviceIoControlFile(hDevice, dwIoControlCode, input.address(), nInBufferSize,
                                                  output.address(), nOutBufferSize, &information);
  // Comes before the status check, so output also reaches the caller when the status is not a
  // success. A warning such as STATUS_BUFFER_OVERFLOW fails NT_SUCCESS, yet its partial data has
  // been copied.
  output.copyBack();
  if (!NT_SUCCESS(status)) {
    return fail(win32::errorOfStatus(status));
  }
  if (lpBytesReturned != nullptr) {
    *lpBytesReturned = static_cast<DWORD>(information);
  }
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

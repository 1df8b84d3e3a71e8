// Files on devices: opening a device interface (nt/DeviceInterface.h) with CreateFileW, device I/O control on it,
// and CloseHandle (win32/Handles.h). Each call runs in the calling thread as a system call, through the kernel's
// I/O manager (nt/IoSystemCalls.h); handles are synchronous.
//
// Buffers that lie in the process's address space (machine/AddressSpace.h) reach the driver at their own address.
// A buffer elsewhere (the module's heap or stack) is staged for the length of the call in pages of the address
// space, copied in before and copied back after, so that the driver always works on user addresses.
#pragma once

#include "nt/FileAccess.h"
#include "nt/IoControl.h"
#include "platform/WinTypes.h"
#include "win32/Handles.h"

struct OVERLAPPED;
using LPOVERLAPPED = OVERLAPPED*;

inline const HANDLE INVALID_HANDLE_VALUE = reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-1));

inline constexpr DWORD FILE_SHARE_READ = 0x00000001;
inline constexpr DWORD FILE_SHARE_WRITE = 0x00000002;
inline constexpr DWORD FILE_SHARE_DELETE = 0x00000004;

inline constexpr DWORD CREATE_NEW = 1;
inline constexpr DWORD CREATE_ALWAYS = 2;
inline constexpr DWORD OPEN_EXISTING = 3;
inline constexpr DWORD OPEN_ALWAYS = 4;
inline constexpr DWORD TRUNCATE_EXISTING = 5;

inline constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x00000080;
inline constexpr DWORD FILE_FLAG_OVERLAPPED = 0x40000000;

// The errors that device I/O reports besides those of win32/Errors.h.
inline constexpr DWORD ERROR_INVALID_FUNCTION = 1;
inline constexpr DWORD ERROR_TOO_MANY_OPEN_FILES = 4;
inline constexpr DWORD ERROR_ACCESS_DENIED = 5;
inline constexpr DWORD ERROR_NO_MORE_FILES = 18;
inline constexpr DWORD ERROR_BAD_COMMAND = 22;
inline constexpr DWORD ERROR_GEN_FAILURE = 31;
inline constexpr DWORD ERROR_INSUFFICIENT_BUFFER = 122;
inline constexpr DWORD ERROR_INVALID_NAME = 123;
inline constexpr DWORD ERROR_MORE_DATA = 234;
inline constexpr DWORD ERROR_MR_MID_NOT_FOUND = 317;
inline constexpr DWORD ERROR_OPERATION_ABORTED = 995;
inline constexpr DWORD ERROR_NOACCESS = 998;
inline constexpr DWORD ERROR_IO_DEVICE = 1117;
inline constexpr DWORD ERROR_DEVICE_NOT_CONNECTED = 1167;
inline constexpr DWORD ERROR_NO_SYSTEM_RESOURCES = 1450;
inline constexpr DWORD ERROR_DEVICE_REMOVED = 1617;

// Opens "\\?\" or "\\.\" followed by a device interface path without its "\??\" and an optional open name
// ("\\?\usb#vid_1234&pid_5678#0001#{...}\IO_ASIO"). The handle grants dwDesiredAccess (GENERIC_READ, GENERIC_WRITE,
// file rights). Sharing, security attributes, attributes and the template are accepted and not used; the disposition
// must be one of the five above. INVALID_HANDLE_VALUE with the last error on failure: ERROR_FILE_NOT_FOUND for a
// path that names no enabled interface, ERROR_NOT_SUPPORTED with FILE_FLAG_OVERLAPPED, the driver's refusal mapped
// from its status otherwise.
HANDLE CreateFileW(LPCWSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                   LPSECURITY_ATTRIBUTES lpSecurityAttributes, DWORD dwCreationDisposition, DWORD dwFlagsAndAttributes,
                   HANDLE hTemplateFile);

// Sends the control code on a file handle and waits for its completion. *lpBytesReturned (may be null) receives the
// bytes copied to the output buffer, 0 on failure. FALSE with the last error: ERROR_INVALID_HANDLE for a handle that
// is no file, ERROR_ACCESS_DENIED when the code asks for access the handle does not grant, ERROR_NOACCESS for a
// buffer that cannot be read or written, ERROR_NOT_SUPPORTED for lpOverlapped or a method other than METHOD_BUFFERED,
// the driver's status mapped otherwise.
BOOL DeviceIoControl(HANDLE hDevice, DWORD dwIoControlCode, LPVOID lpInBuffer, DWORD nInBufferSize, LPVOID lpOutBuffer,
                     DWORD nOutBufferSize, DWORD* lpBytesReturned, LPOVERLAPPED lpOverlapped);

// The registry of user mode: the machine's one registry tree (the kernel's, nt/ZwRegistry.h) through key handles of
// the calling process, with the rights of the process's token. HKEY_LOCAL_MACHINE is "\Registry\Machine" and
// HKEY_CLASSES_ROOT its "SOFTWARE\Classes"; both always exist and never need closing.
//
// Rights: an administrator's process may do anything; a standard user's may read below HKEY_LOCAL_MACHINE and
// nothing more. A handle grants what was asked (MAXIMUM_ALLOWED: all the token allows there); a call that needs a
// right the handle lacks, or an open that asks for more than the token allows, is ERROR_ACCESS_DENIED.
//
// Names are bounded: a key name at most 255 characters, a subkey path at most 32767, a value name at most 16383,
// value data at most 1 MB (ERROR_INVALID_PARAMETER beyond). Names match without regard to case. Texts of the narrow
// calls are read as Latin-1: REG_SZ, REG_EXPAND_SZ and REG_MULTI_SZ are stored as UTF-16, as the kernel reads them,
// and read back narrow (units above 0xFF become '?'); other types are stored and read as bytes.
#pragma once

#include "nt/FileAccess.h"
#include "nt/ZwRegistry.h"
#include "platform/WinTypes.h"
#include "win32/DeviceIo.h"
#include "win32/Errors.h"
#include "win32/Handles.h"

struct HKEY__;
using HKEY = HKEY__*;
using PHKEY = HKEY*;
using REGSAM = ACCESS_MASK;
using LSTATUS = LONG;

// Registry errors besides those of win32/Errors.h and win32/DeviceIo.h.
inline constexpr DWORD ERROR_BAD_PATHNAME = 161;
inline constexpr DWORD ERROR_KEY_DELETED = 1018;

// The view flags: the machine has one view, so either is accepted and ignored.
inline constexpr REGSAM KEY_WOW64_64KEY = 0x0100;
inline constexpr REGSAM KEY_WOW64_32KEY = 0x0200;

inline HKEY const HKEY_CLASSES_ROOT = reinterpret_cast<HKEY>(static_cast<LONG_PTR>(static_cast<LONG>(0x80000000)));
inline HKEY const HKEY_LOCAL_MACHINE = reinterpret_cast<HKEY>(static_cast<LONG_PTR>(static_cast<LONG>(0x80000002)));

// Opens with MAXIMUM_ALLOWED. A null or empty lpSubKey opens hKey itself again. ERROR_FILE_NOT_FOUND for a key
// that does not exist, ERROR_INVALID_HANDLE for a handle that is no key, ERROR_BAD_PATHNAME for a path with an
// empty name or a leading backslash (one trailing backslash is allowed).
LSTATUS RegOpenKeyA(HKEY hKey, LPCSTR lpSubKey, PHKEY phkResult);
// ulOptions must be 0; samDesired may hold generic rights, MAXIMUM_ALLOWED and the 32/64-bit view flags (one view).
LSTATUS RegOpenKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD ulOptions, REGSAM samDesired, PHKEY phkResult);
// Opens the key, creating it and every missing key above it below hKey; an existing key opens with
// MAXIMUM_ALLOWED. Creating needs the right to write there.
LSTATUS RegCreateKeyA(HKEY hKey, LPCSTR lpSubKey, PHKEY phkResult);
// ERROR_INVALID_HANDLE for a handle that is not open; ERROR_SUCCESS without effect for the predefined keys.
LSTATUS RegCloseKey(HKEY hKey);

// A null or empty name is the key's default value. *lpType (may be null) receives the type. With lpData null,
// *lpcbData receives the size; otherwise *lpcbData is the buffer's size in and the data's size out, and a buffer too
// small is ERROR_MORE_DATA (nothing copied). ERROR_FILE_NOT_FOUND for a value that does not exist;
// ERROR_INVALID_PARAMETER for lpData without lpcbData or a non-null lpReserved.
LSTATUS RegQueryValueExA(HKEY hKey, LPCSTR lpValueName, DWORD* lpReserved, DWORD* lpType, BYTE* lpData,
                         DWORD* lpcbData);
// Stores cbData bytes of lpData as dwType (texts converted to UTF-16, cbData counting their terminator).
LSTATUS RegSetValueExA(HKEY hKey, LPCSTR lpValueName, DWORD Reserved, DWORD dwType, const BYTE* lpData, DWORD cbData);
// The dwIndex-th subkey's name, in name order, into cchName characters with its terminator; ERROR_NO_MORE_ITEMS
// past the last, ERROR_MORE_DATA when the name does not fit.
LSTATUS RegEnumKeyA(HKEY hKey, DWORD dwIndex, LPSTR lpName, DWORD cchName);
// Deletes a key that has no subkeys (ERROR_ACCESS_DENIED otherwise, and for the predefined keys). lpSubKey must
// not be null (ERROR_INVALID_PARAMETER); "" deletes hKey's own key. Handles open on it then fail with
// ERROR_KEY_DELETED.
LSTATUS RegDeleteKeyA(HKEY hKey, LPCSTR lpSubKey);

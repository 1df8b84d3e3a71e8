// Modules of the calling process: shared libraries installed at Windows paths (win32/MachineFiles.h), loaded with
// their symbols kept local, so that each module has its own copy of what it links statically. A module loaded in
// two processes at once is two copies of its library, as each process maps its own.
//
// A module may export "DllMain" (a DLLENTRY): it runs with DLL_PROCESS_ATTACH on the first load in a process and
// DLL_PROCESS_DETACH when the last reference goes, under the loader lock (one for the machine: a DllMain that waits
// for another thread's load waits for ever). Thread attach and detach calls are not made.
//
// A name without a folder is looked for among the process's modules, then in the program's folder, the system
// folder (C:\Windows\System32) and the Windows folder (C:\Windows); ".dll" is added when it has no extension.
#pragma once

#include "platform/WinTypes.h"
#include "win32/DeviceIo.h"
#include "win32/Errors.h"

struct HINSTANCE__;
using HINSTANCE = HINSTANCE__*;
using HMODULE = HINSTANCE;
// Cast to the export's real type before calling (a void function type, so that the cast draws no warning).
using FARPROC = void (*)();

inline constexpr DWORD MAX_PATH = 260;

inline constexpr DWORD DLL_PROCESS_DETACH = 0;
inline constexpr DWORD DLL_PROCESS_ATTACH = 1;
inline constexpr DWORD DLL_THREAD_ATTACH = 2;
inline constexpr DWORD DLL_THREAD_DETACH = 3;

using DLLENTRY = BOOL (*)(HINSTANCE module, DWORD reason, LPVOID reserved);

// Module errors besides those of win32/Errors.h.
inline constexpr DWORD ERROR_MOD_NOT_FOUND = 126;
inline constexpr DWORD ERROR_PROC_NOT_FOUND = 127;
inline constexpr DWORD ERROR_BAD_EXE_FORMAT = 193;
inline constexpr DWORD ERROR_DLL_INIT_FAILED = 1114;

// Loads the module, or adds a reference to it when the process has it. Null with ERROR_MOD_NOT_FOUND for a name
// that is installed nowhere, ERROR_FILENAME_EXCED_RANGE for one of MAX_PATH characters or more,
// ERROR_BAD_EXE_FORMAT for a file that is no module or does not load, ERROR_DLL_INIT_FAILED when DllMain refuses
// the attach (the module is then detached and unloaded).
HMODULE LoadLibraryA(LPCSTR lpLibFileName);
// The name is read as Latin-1.
HMODULE LoadLibraryW(LPCWSTR lpLibFileName);
// Drops a reference; the last one detaches and unloads the module. FALSE with ERROR_INVALID_HANDLE for a handle
// that is no module of the process.
BOOL FreeLibrary(HMODULE hLibModule);
// An export of the module itself (not of the libraries it links). Null with ERROR_PROC_NOT_FOUND for a name it does
// not export or an ordinal (ordinals are not modelled), ERROR_MOD_NOT_FOUND for a handle that is no module.
FARPROC GetProcAddress(HMODULE hModule, LPCSTR lpProcName);

// A module of the process, without adding a reference (a null name: the program's own module, which GetProcAddress
// finds nothing in). Null with ERROR_MOD_NOT_FOUND when the process has none of that name.
HMODULE GetModuleHandleA(LPCSTR lpModuleName);
// The module's path (null: the program's). Returns the characters copied without the terminator; when the path
// does not fit, the first nSize - 1 characters and a terminator, nSize, and ERROR_INSUFFICIENT_BUFFER. 0 with
// ERROR_MOD_NOT_FOUND for a handle that is no module.
DWORD GetModuleFileNameA(HMODULE hModule, LPSTR lpFilename, DWORD nSize);
DWORD GetModuleFileNameW(HMODULE hModule, LPWSTR lpFilename, DWORD nSize);

// Recorded (thread calls are never made); FALSE with ERROR_INVALID_HANDLE for a handle that is no module.
BOOL DisableThreadLibraryCalls(HMODULE hLibModule);

// Processes: starting a program installed with the machine (win32/MachineFiles.h) in a process of its own, its
// end and exit code, the priority class, and the Windows folder.
#pragma once

#include "platform/Layout.h"
#include "platform/WinTypes.h"
#include "win32/Errors.h"
#include "win32/HandleDuplication.h"
#include "win32/Handles.h"
#include "win32/Modules.h"

inline constexpr DWORD CREATE_NEW_PROCESS_GROUP = 0x00000200;
inline constexpr DWORD STILL_ACTIVE = 0x00000103;

inline constexpr DWORD IDLE_PRIORITY_CLASS = 0x00000040;
inline constexpr DWORD BELOW_NORMAL_PRIORITY_CLASS = 0x00004000;
inline constexpr DWORD NORMAL_PRIORITY_CLASS = 0x00000020;
inline constexpr DWORD ABOVE_NORMAL_PRIORITY_CLASS = 0x00008000;
inline constexpr DWORD HIGH_PRIORITY_CLASS = 0x00000080;
inline constexpr DWORD REALTIME_PRIORITY_CLASS = 0x00000100;

// Accepted and not used but for cb.
struct STARTUPINFOA {
  DWORD cb;
  LPSTR lpReserved;
  LPSTR lpDesktop;
  LPSTR lpTitle;
  DWORD dwX;
  DWORD dwY;
  DWORD dwXSize;
  DWORD dwYSize;
  DWORD dwXCountChars;
  DWORD dwYCountChars;
  DWORD dwFillAttribute;
  DWORD dwFlags;
  WORD wShowWindow;
  WORD cbReserved2;
  BYTE* lpReserved2;
  HANDLE hStdInput;
  HANDLE hStdOutput;
  HANDLE hStdError;
};
using LPSTARTUPINFOA = STARTUPINFOA*;
LAYOUT_SIZE(STARTUPINFOA, layout::byWidth(68, 104));

struct PROCESS_INFORMATION {
  HANDLE hProcess;
  HANDLE hThread;
  DWORD dwProcessId;
  DWORD dwThreadId;
};
using LPPROCESS_INFORMATION = PROCESS_INFORMATION*;
LAYOUT_SIZE(PROCESS_INFORMATION, layout::byWidth(16, 24));

// Starts the program that lpApplicationName names, or else the first word of lpCommandLine (in double quotes when
// it holds spaces), ".exe" added when it has no extension; a bare name is looked for in the caller's program
// folder, the system folder and the Windows folder. The program's entry runs in the main thread of a new process
// with the caller's token and gets the whole command line; its result is the exit code, and the process handle
// is signalled when it returns. Security attributes, inheritance, environment and current folder are accepted
// and not used. FALSE with ERROR_FILE_NOT_FOUND for a program that is not installed, ERROR_BAD_EXE_FORMAT for a
// file that is no program, ERROR_INVALID_PARAMETER for null records, a command line of 32767 characters or more,
// or flags other than CREATE_NEW_PROCESS_GROUP.
BOOL CreateProcessA(LPCSTR lpApplicationName, LPSTR lpCommandLine, LPSECURITY_ATTRIBUTES lpProcessAttributes,
                    LPSECURITY_ATTRIBUTES lpThreadAttributes, BOOL bInheritHandles, DWORD dwCreationFlags,
                    LPVOID lpEnvironment, LPCSTR lpCurrentDirectory, LPSTARTUPINFOA lpStartupInfo,
                    LPPROCESS_INFORMATION lpProcessInformation);
// STILL_ACTIVE while the program runs. FALSE with ERROR_INVALID_HANDLE for a handle that is no process.
BOOL GetExitCodeProcess(HANDLE hProcess, DWORD* lpExitCode);

// For GetCurrentProcess() or a process handle. A standard user's REALTIME_PRIORITY_CLASS becomes
// HIGH_PRIORITY_CLASS, as a token without the right to raise priorities gets. The class is recorded; the machine
// schedules every thread alike. ERROR_INVALID_PARAMETER for a value that is no class.
BOOL SetPriorityClass(HANDLE hProcess, DWORD dwPriorityClass);
// 0 with ERROR_INVALID_HANDLE for a handle that is no process.
DWORD GetPriorityClass(HANDLE hProcess);

// "C:\Windows": the characters copied without the terminator, or the size needed with it when uSize is too small.
UINT GetWindowsDirectoryA(LPSTR lpBuffer, UINT uSize);

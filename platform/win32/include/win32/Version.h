// Version resources. A module carries its version as a VERSION_RECORD exported under the name "VersionRecord"
// (the machine's stand-in for a version resource); the version calls read it from the module's file without
// running its DllMain, and look its values up as the resource's paths name them.
#pragma once

#include "platform/Layout.h"
#include "platform/WinTypes.h"
#include "win32/DeviceIo.h"
#include "win32/Errors.h"

inline constexpr DWORD VS_FFI_SIGNATURE = 0xFEEF04BD;
inline constexpr DWORD VS_FFI_STRUCVERSION = 0x00010000;
inline constexpr DWORD VS_FF_DEBUG = 0x00000001;
inline constexpr DWORD VOS_NT_WINDOWS32 = 0x00040004;
inline constexpr DWORD VFT_APP = 0x00000001;
inline constexpr DWORD VFT_DLL = 0x00000002;

inline constexpr DWORD ERROR_RESOURCE_DATA_NOT_FOUND = 1812;
inline constexpr DWORD ERROR_RESOURCE_TYPE_NOT_FOUND = 1813;

struct VS_FIXEDFILEINFO {
  DWORD dwSignature;
  DWORD dwStrucVersion;
  DWORD dwFileVersionMS;
  DWORD dwFileVersionLS;
  DWORD dwProductVersionMS;
  DWORD dwProductVersionLS;
  DWORD dwFileFlagsMask;
  DWORD dwFileFlags;
  DWORD dwFileOS;
  DWORD dwFileType;
  DWORD dwFileSubtype;
  DWORD dwFileDateMS;
  DWORD dwFileDateLS;
};
LAYOUT_SIZE(VS_FIXEDFILEINFO, 52);

inline constexpr char VERSION_RECORD_EXPORT[] = "VersionRecord";
inline constexpr DWORD VERSION_RECORD_SIGNATURE = 0x52565654;  // "TVVR"
inline constexpr DWORD VERSION_RECORD_STRINGS = 8;

// One value of the string table ("FileVersion", "ProductName", ...), each NUL-terminated within its array.
struct VERSION_STRING {
  CHAR Name[32];
  CHAR Value[96];
};

// Signature is VERSION_RECORD_SIGNATURE and Size sizeof(VERSION_RECORD); Language and CodePage name the one string
// table (0x0409 and 1200 make "040904b0"); StringCount of the Strings are used.
struct VERSION_RECORD {
  DWORD Signature;
  DWORD Size;
  VS_FIXEDFILEINFO Fixed;
  WORD Language;
  WORD CodePage;
  DWORD StringCount;
  VERSION_STRING Strings[VERSION_RECORD_STRINGS];
};
LAYOUT_SIZE(VERSION_RECORD, 1092);
LAYOUT_OFFSET(VERSION_RECORD, Fixed, 8);
LAYOUT_OFFSET(VERSION_RECORD, Language, 60);
LAYOUT_OFFSET(VERSION_RECORD, Strings, 68);

// The size of the module file's version block (0 with ERROR_RESOURCE_TYPE_NOT_FOUND when it carries no valid
// record, ERROR_FILE_NOT_FOUND when no module is installed there); *lpdwHandle (may be null) is set to 0.
DWORD GetFileVersionInfoSizeA(LPCSTR lptstrFilename, DWORD* lpdwHandle);
// Copies the version block, the module's record with its texts cut to their arrays, into dwLen bytes (at most the
// block's size; FALSE with ERROR_INSUFFICIENT_BUFFER when fewer).
BOOL GetFileVersionInfoA(LPCSTR lptstrFilename, DWORD dwHandle, DWORD dwLen, LPVOID lpData);
// In a block from GetFileVersionInfoA: "\" gives the VS_FIXEDFILEINFO, "\VarFileInfo\Translation" the
// language and code page words, "\StringFileInfo\<language><code page in 8 hex digits>\<name>" a value's text
// (*puLen: its characters with the terminator). Names match without regard to case. FALSE for anything else or a
// block that is no version block.
BOOL VerQueryValueA(LPCVOID pBlock, LPCSTR lpSubBlock, LPVOID* lplpBuffer, UINT* puLen);

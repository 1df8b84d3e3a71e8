// Windows integer and handle types, LLP64 in every build: LONG, ULONG and DWORD are 32 bits.
#pragma once

#include <cstddef>
#include <cstdint>

using BYTE = std::uint8_t;
using UCHAR = std::uint8_t;
using CHAR = char;
using WCHAR = char16_t;
using SHORT = std::int16_t;
using USHORT = std::uint16_t;
using WORD = std::uint16_t;
using INT = std::int32_t;
using UINT = std::uint32_t;
using LONG = std::int32_t;
using ULONG = std::uint32_t;
using DWORD = std::uint32_t;
using LONGLONG = std::int64_t;
using ULONGLONG = std::uint64_t;
using LONG64 = std::int64_t;
using ULONG64 = std::uint64_t;
using DWORD64 = std::uint64_t;
using LONG_PTR = std::intptr_t;
using ULONG_PTR = std::uintptr_t;
using DWORD_PTR = std::uintptr_t;
using SIZE_T = std::size_t;
using BOOL = std::int32_t;
using BOOLEAN = std::uint8_t;
using VOID = void;
using PVOID = void*;
using LPVOID = void*;
using LPCVOID = const void*;
using HANDLE = void*;
using LPSTR = char*;
using LPCSTR = const char*;
using LPWSTR = WCHAR*;
using LPCWSTR = const WCHAR*;

// BOOL is 32 bits wide, so a flag test such as x & 0x200 yields 0x200, which is nonzero yet
// unequal to TRUE; test against FALSE instead.
inline constexpr BOOL TRUE = 1;
inline constexpr BOOL FALSE = 0;

// Native long is 8 bytes on LP64 platforms, which would shift every record that crosses a module.
static_assert(sizeof(LONG) == 4 && sizeof(ULONG) == 4 && sizeof(DWORD) == 4);
static_assert(sizeof(LONGLONG) == 8 && sizeof(ULONG_PTR) == sizeof(void*));

// LARGE_INTEGER: a 64-bit value readable as its two 32-bit halves.
union LARGE_INTEGER {
  // LowPart comes first, which matches QuadPart only on a little-endian machine:
  // 0x0000000100000002 reads as LowPart 2 and HighPart 1.
  struct {
    DWORD LowPart;
    // Signed because it carries QuadPart's sign: -1 reads as HighPart -1 and LowPart 0xFFFFFFFF.
    LONG HighPart;
  } u;
  LONGLONG QuadPart;
};
static_assert(sizeof(LARGE_INTEGER) == 8);

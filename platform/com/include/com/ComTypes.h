// The base types of COM: results, class and interface identifiers, and wide texts.
#pragma once

#include "nt/Guid.h"
#include "platform/WinTypes.h"

using HRESULT = LONG;
using IID = GUID;
using CLSID = GUID;
using REFIID = const IID&;
using REFCLSID = const CLSID&;
using REFGUID = const GUID&;
using OLECHAR = WCHAR;
using LPOLESTR = OLECHAR*;
using LPCOLESTR = const OLECHAR*;

// Bit 31 marks a failure, so the sign alone decides. S_FALSE (1) passes here as S_OK does; compare
// with S_OK itself where the two mean different things, as with DllCanUnloadNow.
constexpr bool SUCCEEDED(HRESULT hr) {
  return hr >= 0;
}
constexpr bool FAILED(HRESULT hr) {
  return hr < 0;
}

// A Win32 error as a result (0 stays S_OK).
constexpr HRESULT HRESULT_FROM_WIN32(DWORD error) {
  // Keeps the low 16 bits of the error under 0x8007: ERROR_MOD_NOT_FOUND, 126 or 0x7E, becomes
  // 0x8007007E. Without the case for 0, a success would turn into the failure 0x80070000.
  return error == 0 ? 0 : static_cast<HRESULT>((error & 0x0000FFFF) | 0x80070000);
}

inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT S_FALSE = 1;
// The failure literals have bit 31 set and so are unsigned; the cast makes them negative, which
// FAILED relies on.
inline constexpr HRESULT E_UNEXPECTED = static_cast<HRESULT>(0x8000FFFF);
inline constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001);
inline constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002);
inline constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003);
inline constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005);
inline constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000E);
// Equal to HRESULT_FROM_WIN32(87), so a wrapped Win32 error cannot be told from this one.
inline constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057);
inline constexpr HRESULT CLASS_E_NOAGGREGATION = static_cast<HRESULT>(0x80040110);
inline constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = static_cast<HRESULT>(0x80040111);
inline constexpr HRESULT REGDB_E_CLASSNOTREG = static_cast<HRESULT>(0x80040154);
inline constexpr HRESULT CO_E_NOTINITIALIZED = static_cast<HRESULT>(0x800401F0);
inline constexpr HRESULT CO_E_ERRORINDLL = static_cast<HRESULT>(0x800401F9);
inline constexpr HRESULT RPC_E_CHANGED_MODE = static_cast<HRESULT>(0x80010106);
inline constexpr HRESULT SELFREG_E_CLASS = static_cast<HRESULT>(0x80040201);

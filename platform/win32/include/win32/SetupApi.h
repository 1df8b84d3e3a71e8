// Device interface enumeration (SetupAPI) over the machine's enabled device interfaces (nt/DeviceInterface.h). A set
// is a snapshot taken when it is made: interfaces that come or go later do not change it.
#pragma once

#include <cstddef>

#include "nt/Guid.h"
#include "platform/Layout.h"
#include "platform/WinTypes.h"
#include "win32/DeviceIo.h"
#include "win32/Errors.h"

struct HWND__;
using HWND = HWND__*;

using HDEVINFO = PVOID;
// A device node of the machine: one number per device instance path, the same for as long as the machine runs.
using DEVINST = DWORD;

inline constexpr DWORD DIGCF_DEFAULT = 0x00000001;
inline constexpr DWORD DIGCF_PRESENT = 0x00000002;
inline constexpr DWORD DIGCF_ALLCLASSES = 0x00000004;
inline constexpr DWORD DIGCF_PROFILE = 0x00000008;
inline constexpr DWORD DIGCF_DEVICEINTERFACE = 0x00000010;

inline constexpr DWORD SPINT_ACTIVE = 0x00000001;

inline constexpr DWORD ERROR_INVALID_FLAGS = 1004;
inline constexpr DWORD ERROR_INVALID_USER_BUFFER = 1784;

// ClassGuid is the device's setup class, which the machine does not model: always zero.
struct SP_DEVINFO_DATA {
  DWORD cbSize;
  GUID ClassGuid;
  DWORD DevInst;
  ULONG_PTR Reserved;
};
using PSP_DEVINFO_DATA = SP_DEVINFO_DATA*;
LAYOUT_SIZE(SP_DEVINFO_DATA, layout::byWidth(28, 32));
LAYOUT_OFFSET(SP_DEVINFO_DATA, DevInst, 20);

struct SP_DEVICE_INTERFACE_DATA {
  DWORD cbSize;
  GUID InterfaceClassGuid;
  DWORD Flags;
  ULONG_PTR Reserved;
};
using PSP_DEVICE_INTERFACE_DATA = SP_DEVICE_INTERFACE_DATA*;
LAYOUT_SIZE(SP_DEVICE_INTERFACE_DATA, layout::byWidth(28, 32));
LAYOUT_OFFSET(SP_DEVICE_INTERFACE_DATA, Flags, 20);

// Variable-length: the path continues past the declared array.
struct SP_DEVICE_INTERFACE_DETAIL_DATA_A {
  DWORD cbSize;
  CHAR DevicePath[1];
};
using PSP_DEVICE_INTERFACE_DETAIL_DATA_A = SP_DEVICE_INTERFACE_DETAIL_DATA_A*;
LAYOUT_SIZE(SP_DEVICE_INTERFACE_DETAIL_DATA_A, 8);
LAYOUT_OFFSET(SP_DEVICE_INTERFACE_DETAIL_DATA_A, DevicePath, 4);

// Only interface sets: Flags must hold DIGCF_DEVICEINTERFACE and ClassGuid name the interface class (every interface
// the machine lists is present, so DIGCF_PRESENT changes nothing). INVALID_HANDLE_VALUE with ERROR_INVALID_PARAMETER
// for a null class, ERROR_INVALID_FLAGS for other sets, ERROR_NOT_SUPPORTED for an Enumerator.
HDEVINFO SetupDiGetClassDevsA(const GUID* ClassGuid, LPCSTR Enumerator, HWND hwndParent, DWORD Flags);

// The MemberIndex-th interface of the class in the set (DeviceInfoData must be null). FALSE with
// ERROR_NO_MORE_ITEMS past the last, ERROR_INVALID_USER_BUFFER when DeviceInterfaceData->cbSize is not
// sizeof(SP_DEVICE_INTERFACE_DATA), ERROR_INVALID_HANDLE for a set that is not open.
BOOL SetupDiEnumDeviceInterfaces(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData,
                                 const GUID* InterfaceClassGuid, DWORD MemberIndex,
                                 PSP_DEVICE_INTERFACE_DATA DeviceInterfaceData);

// The interface's path ("\\?\usb#vid_...#{...}", lower case) and, when DeviceInfoData is given, its device node.
// *RequiredSize (may be null) receives the detail size needed, offsetof(DevicePath) + path + terminator. FALSE with
// ERROR_INSUFFICIENT_BUFFER when the detail is null (with a size of 0) or smaller than that; ERROR_INVALID_USER_BUFFER
// when a cbSize is not the size of its record, a detail has no room for its cbSize, or a null detail comes with a
// size; ERROR_INVALID_PARAMETER for
// interface data that is not of this set.
BOOL SetupDiGetDeviceInterfaceDetailA(HDEVINFO DeviceInfoSet, PSP_DEVICE_INTERFACE_DATA DeviceInterfaceData,
                                      PSP_DEVICE_INTERFACE_DETAIL_DATA_A DeviceInterfaceDetailData,
                                      DWORD DeviceInterfaceDetailDataSize, DWORD* RequiredSize,
                                      PSP_DEVINFO_DATA DeviceInfoData);

// FALSE with ERROR_INVALID_HANDLE for a set that is not open.
BOOL SetupDiDestroyDeviceInfoList(HDEVINFO DeviceInfoSet);

// Globally unique identifiers: device interface classes, the USB bus interface and the other interfaces that
// drivers ask for by identifier.
#pragma once

#include "platform/Layout.h"
#include "platform/WinTypes.h"

struct GUID {
  ULONG Data1;
  USHORT Data2;
  USHORT Data3;
  UCHAR Data4[8];
};
using LPGUID = GUID*;
using LPCGUID = const GUID*;

LAYOUT_SIZE(GUID, 16);

constexpr bool IsEqualGUID(const GUID& first, const GUID& second) {
  if (first.Data1 != second.Data1 || first.Data2 != second.Data2 || first.Data3 != second.Data3) {
    return false;
  }
  for (int i = 0; i < 8; ++i) {
    if (first.Data4[i] != second.Data4[i]) {
      return false;
    }
  }
  return true;
}

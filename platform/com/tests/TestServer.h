// The test server's class and interface, shared by the server and its tests.
#pragma once

#include "com/Unknown.h"

// {6B0E2F1C-93A4-4C57-8E21-0D5F7A3C9B11}
inline constexpr CLSID CLSID_TestCounter = {
    0x6b0e2f1c, 0x93a4, 0x4c57, {0x8e, 0x21, 0x0d, 0x5f, 0x7a, 0x3c, 0x9b, 0x11}};
// {6B0E2F1C-93A4-4C57-8E21-0D5F7A3C9B12}
inline constexpr IID IID_ITestCounter = {0x6b0e2f1c, 0x93a4, 0x4c57, {0x8e, 0x21, 0x0d, 0x5f, 0x7a, 0x3c, 0x9b, 0x12}};

struct ITestCounter : IUnknown {
  // Adds amount to the object's count; returns the new count.
  virtual LONG add(LONG amount) = 0;
};

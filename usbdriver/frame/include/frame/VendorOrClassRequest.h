// The class and vendor control requests of the kernel device: the header a client puts in front of the data of a
// control transfer, and the URB function of each type and recipient.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "platform/Layout.h"
#include "platform/WinTypes.h"

struct VENDOR_OR_CLASS_REQUEST {
  std::uint8_t bmRequestType;  // bit 7 device to host, bits 5-6 type (1 class, 2 vendor), bits 0-4 recipient
  std::uint8_t bRequest;
  std::uint16_t wValue;
  std::uint16_t wIndex;
  std::uint16_t wLength;  // not used: the data is what follows the header
};
LAYOUT_SIZE(VENDOR_OR_CLASS_REQUEST, 8);
LAYOUT_OFFSET(VENDOR_OR_CLASS_REQUEST, wValue, 2);
LAYOUT_OFFSET(VENDOR_OR_CLASS_REQUEST, wIndex, 4);

namespace control {

inline constexpr UCHAR kHostToDevice = 0;
inline constexpr UCHAR kDeviceToHost = 128;
inline constexpr UCHAR kClass = 32;
inline constexpr UCHAR kVendor = 64;
inline constexpr UCHAR kToDevice = 0;
inline constexpr UCHAR kToInterface = 1;
inline constexpr UCHAR kToEndpoint = 2;
inline constexpr UCHAR kToOther = 3;
// The largest data stage of a control transfer (wLength).
inline constexpr ULONG kMaxDataLength = 0xFFFF;

// URB_FUNCTION_CLASS_* or URB_FUNCTION_VENDOR_* of type and recipient; none for another type or a recipient
// above 3.
std::optional<USHORT> urbFunctionFor(UCHAR type, UCHAR recipient);

}  // namespace control

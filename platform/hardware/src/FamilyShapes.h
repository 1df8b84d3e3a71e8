// The descriptor sets of the family models, one builder per family, and the pieces they share.
#pragma once

#include <initializer_list>
#include <string_view>
#include <vector>

#include "hardware/DescriptorBuilder.h"
#include "hardware/FamilyModel.h"
#include "usbspec/UsbAudio.h"

namespace hardware::shapes {

inline constexpr UCHAR kVendorClass = USB_DEVICE_CLASS_VENDOR_SPECIFIC;
inline constexpr UCHAR kIso = USB_ENDPOINT_TYPE_ISOCHRONOUS;
inline constexpr UCHAR kIsoAsync = USB_ENDPOINT_TYPE_ISOCHRONOUS | 0x04;
inline constexpr UCHAR kBulk = USB_ENDPOINT_TYPE_BULK;
inline constexpr UCHAR kInterrupt = USB_ENDPOINT_TYPE_INTERRUPT;
inline constexpr USHORT kHighSpeedBulk = 512;
inline constexpr USHORT kFullSpeedBulk = 64;

// A class-specific interface descriptor: bLength, 0x24, subtype, then the body.
std::vector<BYTE> csInterface(UCHAR subtype, std::initializer_list<BYTE> body);
BYTE lowByte(ULONG value);
BYTE highByte(ULONG value);

// The device descriptor of the family's identity, its configurations and its strings.
DeviceDescriptors familyDescriptors(FamilyKey key, std::vector<std::vector<BYTE>> configurations,
                                    std::u16string_view manufacturer);

FamilyShape classCompliantShape();
FamilyShape classCompliant2Shape();
FamilyShape spanholt1Shape();
FamilyShape spanholt2Shape();
FamilyShape kastroShape();
FamilyShape bulkPlatformShape();
FamilyShape interruptStreamingShape();
FamilyShape zelm20Shape();
FamilyShape zelm192Shape();

}  // namespace hardware::shapes

// Builds descriptor sets as a device sends them, for simulated devices and tests; malformed ones too.
#pragma once

#include <cstring>
#include <initializer_list>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "platform/WinTypes.h"
#include "usbspec/UsbDescriptors.h"

namespace hardware {

// The bytes of a packed descriptor record.
template <typename Descriptor>
std::vector<BYTE> bytesOf(const Descriptor& descriptor) {
  std::vector<BYTE> bytes(sizeof descriptor);
  std::memcpy(bytes.data(), &descriptor, sizeof descriptor);
  return bytes;
}

// A USB 2.0 device descriptor: class defined by the interfaces, 64-byte control packets, strings 1 to 3.
USB_DEVICE_DESCRIPTOR deviceDescriptor(USHORT idVendor, USHORT idProduct, USHORT bcdDevice,
                                       UCHAR numConfigurations = 1);
// A string descriptor; text beyond the 126 units that bLength can cover is cut.
std::vector<BYTE> stringDescriptor(std::u16string_view text);
// String descriptor 0: the language ids the device offers.
std::vector<BYTE> languageDescriptor(std::initializer_list<USHORT> languageIds);

// One entry of a HID descriptor's class-descriptor list.
struct HidClassDescriptor {
  UCHAR type = HID_REPORT_DESCRIPTOR_TYPE;
  USHORT length = 0;
};

// A configuration descriptor set: the configuration descriptor, then the descriptors in the order added.
// wTotalLength, bNumInterfaces (distinct interface numbers) and each interface's bNumEndpoints (endpoint
// descriptors added behind it) follow what was added, unless fixed to other values.
class DescriptorBuilder {
 public:
  explicit DescriptorBuilder(UCHAR configurationValue = 1, UCHAR attributes = 0x80, UCHAR maxPower = 50,
                             UCHAR iConfiguration = 0);

  DescriptorBuilder& interfaceDescriptor(UCHAR number, UCHAR alternate, UCHAR interfaceClass, UCHAR subClass = 0,
                                         UCHAR protocol = 0, UCHAR iInterface = 0);
  // The 7-byte endpoint descriptor.
  DescriptorBuilder& endpoint(UCHAR address, UCHAR attributes, USHORT maxPacketSize, UCHAR interval);
  // The 9-byte endpoint descriptor of audio class 1.
  DescriptorBuilder& audioEndpoint(UCHAR address, UCHAR attributes, USHORT maxPacketSize, UCHAR interval,
                                   UCHAR refresh = 0, UCHAR synchAddress = 0);
  DescriptorBuilder& association(UCHAR firstInterface, UCHAR interfaceCount, UCHAR functionClass,
                                 UCHAR functionSubClass = 0, UCHAR functionProtocol = 0, UCHAR iFunction = 0);
  DescriptorBuilder& hid(USHORT bcdHID, UCHAR country, std::initializer_list<HidClassDescriptor> classDescriptors);
  DescriptorBuilder& companion(UCHAR maxBurst = 0, UCHAR attributes = 0, USHORT bytesPerInterval = 0);
  // Any descriptor: bLength (the low byte of 3 + the body's size), type, subtype, then the body.
  DescriptorBuilder& classSpecific(UCHAR type, UCHAR subtype, std::initializer_list<BYTE> body);
  // Audio class 1 Type-I format with discrete rates (3 bytes each, little-endian).
  DescriptorBuilder& formatTypeI(UCHAR channels, UCHAR subframeSize, UCHAR bitResolution,
                                 std::initializer_list<ULONG> rates);
  // Audio class 1 Type-I format with a continuous rate range.
  DescriptorBuilder& formatTypeIContinuous(UCHAR channels, UCHAR subframeSize, UCHAR bitResolution, ULONG lowerRate,
                                           ULONG upperRate);
  // Audio class 1 class-specific isochronous endpoint descriptor (EP_GENERAL, 7 bytes).
  DescriptorBuilder& audioEndpointGeneral(UCHAR attributes, UCHAR lockDelayUnits = 0, USHORT lockDelay = 0);
  // Audio class 2 clock source (8 bytes).
  DescriptorBuilder& clockSource(UCHAR clockId, UCHAR attributes = 1, UCHAR controls = 0, UCHAR associatedTerminal = 0,
                                 UCHAR iClockSource = 0);
  // Bytes as they are: descriptors with bLength 0 or 1, or any other malformation.
  DescriptorBuilder& raw(std::initializer_list<BYTE> bytes);
  DescriptorBuilder& raw(std::span<const BYTE> bytes);

  DescriptorBuilder& totalLength(USHORT wTotalLength);
  DescriptorBuilder& numInterfaces(UCHAR bNumInterfaces);
  // Fixes bNumEndpoints of the interface added last.
  DescriptorBuilder& numEndpoints(UCHAR bNumEndpoints);

  std::vector<BYTE> bytes() const;
  // The first count bytes of the set (all of them when it is shorter).
  std::vector<BYTE> truncated(SIZE_T count) const;

 private:
  struct InterfaceEntry {
    SIZE_T offset;
    UCHAR number;
    UCHAR endpoints;
    std::optional<UCHAR> fixedEndpoints;
  };

  void append(std::initializer_list<BYTE> bytes);
  void appendWord(USHORT value);
  void appendRate(ULONG rate);
  void countEndpoint();

  std::vector<BYTE> mBytes;
  std::vector<InterfaceEntry> mInterfaces;
  std::optional<USHORT> mTotalLength;
  std::optional<UCHAR> mNumInterfaces;
};

}  // namespace hardware

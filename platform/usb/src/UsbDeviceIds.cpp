/*
 * Builds the id strings of a device from the raw bytes of its descriptors. Fields are read by
 * offset through bounds-checked helpers and written as fixed-width hexadecimal, so a descriptor
 * that is too short yields zeros instead of a failure. Each id list runs from the most specific to
 * the most general.
 */
#include "UsbDeviceIds.h"

#include <cstddef>

namespace usb::detail {
namespace {

constexpr UCHAR kInterfaceDescriptorType = 0x04;

std::u16string hex(ULONG value, int digits) {
  static constexpr char16_t kDigits[] = u"0123456789ABCDEF";
  std::u16string text;
  // Goes from the highest digit down and keeps leading zeros: 0x4A with 4 digits gives "004A".
  // Digits beyond the given width are cut off.
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) {
    text += kDigits[(value >> shift) & 0xF];
  }
  return text;
}

ULONG byteAt(const std::vector<BYTE>& bytes, std::size_t offset) {
  return offset < bytes.size() ? bytes[offset] : 0;
}

ULONG wordAt(const std::vector<BYTE>& bytes, std::size_t offset) {
  // Descriptor words are little-endian: the bytes 34 12 (hex) give 0x1234.
  return byteAt(bytes, offset) | byteAt(bytes, offset + 1) << 8;
}

struct ClassTriple {
  ULONG classCode;
  ULONG subClass;
  ULONG protocol;
};

// The class of the device, or of the first interface of its first configuration when the device's is 0.
ClassTriple classOf(const hardware::DeviceDescriptors& descriptors) {
  const std::vector<BYTE>& device = descriptors.device;
  ClassTriple triple{byteAt(device, offsetof(USB_DEVICE_DESCRIPTOR, bDeviceClass)),
                     byteAt(device, offsetof(USB_DEVICE_DESCRIPTOR, bDeviceSubClass)),
                     byteAt(device, offsetof(USB_DEVICE_DESCRIPTOR, bDeviceProtocol))};
  if (triple.classCode != 0 || descriptors.configurations.empty()) {
    return triple;
  }
  const std::vector<BYTE>& set = descriptors.configurations.front();
  // Each descriptor starts with its length, which leads to the next one. A length below 2 ends the
  // walk, since 0 would never advance.
  for (std::size_t offset = 0; offset + 1 < set.size() && set[offset] >= 2; offset += set[offset]) {
    // The whole interface descriptor must fit, because the reads below index the bytes without a
    // check.
    if (set[offset + 1] == kInterfaceDescriptorType && offset + sizeof(USB_INTERFACE_DESCRIPTOR) <= set.size()) {
      return {set[offset + offsetof(USB_INTERFACE_DESCRIPTOR, bInterfaceClass)],
              set[offset + offsetof(USB_INTERFACE_DESCRIPTOR, bInterfaceSubClass)],
              set[offset + offsetof(USB_INTERFACE_DESCRIPTOR, bInterfaceProtocol)]};
    }
  }
  // No interface descriptor was found, so the device's own triple stands, with class 0.
  return triple;
}

}  // namespace

std::u16string deviceIdOf(const hardware::DeviceDescriptors& descriptors) {
  return u"USB\\VID_" + hex(wordAt(descriptors.device, offsetof(USB_DEVICE_DESCRIPTOR, idVendor)), 4) + u"&PID_" +
         hex(wordAt(descriptors.device, offsetof(USB_DEVICE_DESCRIPTOR, idProduct)), 4);
}

std::vector<std::u16string> hardwareIdsOf(const hardware::DeviceDescriptors& descriptors) {
  const std::u16string id = deviceIdOf(descriptors);
  return {id + u"&REV_" + hex(wordAt(descriptors.device, offsetof(USB_DEVICE_DESCRIPTOR, bcdDevice)), 4), id};
}

std::vector<std::u16string> compatibleIdsOf(const hardware::DeviceDescriptors& descriptors) {
  const ClassTriple triple = classOf(descriptors);
  const std::u16string classId = u"USB\\Class_" + hex(triple.classCode, 2);
  const std::u16string subClassId = classId + u"&SubClass_" + hex(triple.subClass, 2);
  return {subClassId + u"&Prot_" + hex(triple.protocol, 2), subClassId, classId};
}

}  // namespace usb::detail

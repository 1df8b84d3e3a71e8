/*
 * Decodes a raw USB device descriptor into fields; parse clears the record first, so a rejected
 * descriptor leaves the defaults behind, not stale values.
 */
#include "records/DeviceDescriptorRecord.h"

namespace {

// Little-endian: bytes 0x34, 0x12 give 0x1234. The caller guarantees that offset + 1 is inside the
// span.
std::uint16_t readWord(std::span<const std::uint8_t> bytes, std::size_t offset) {
  return static_cast<std::uint16_t>(bytes[offset] | bytes[offset + 1] << 8);
}

}  // namespace

void DeviceDescriptorRecord::clear() {
  *this = DeviceDescriptorRecord{};
}

bool DeviceDescriptorRecord::parse(std::span<const std::uint8_t> descriptor) {
  clear();
  // The size test comes first so that bytes 0 and 1 exist.
  if (descriptor.size() < kDescriptorLength || descriptor[0] < kDescriptorLength ||
      descriptor[1] != kDeviceDescriptorType) {
    return false;
  }
  bcdUSB = readWord(descriptor, 2);
  bDeviceClass = descriptor[4];
  bDeviceSubClass = descriptor[5];
  bDeviceProtocol = descriptor[6];
  bMaxPacketSize0 = descriptor[7];
  idVendor = readWord(descriptor, 8);
  idProduct = readWord(descriptor, 10);
  bcdDevice = readWord(descriptor, 12);
  iManufacturer = descriptor[14];
  iProduct = descriptor[15];
  iSerialNumber = descriptor[16];
  bNumConfigurations = descriptor[17];
  return true;
}

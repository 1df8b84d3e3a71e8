// The device descriptor as a device sends it, of any length: parse, then the identity taken from it.
#include <cstddef>
#include <cstdint>
#include <span>

#include "devices/DeviceIdentity.h"
#include "records/DeviceDescriptorRecord.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  DeviceDescriptorRecord record{};
  if (record.parse(std::span<const std::uint8_t>(data, size))) {
    const DeviceIdentity identity(record);
    volatile auto vendor = identity.idVendor;
    (void)vendor;
  }
  return 0;
}

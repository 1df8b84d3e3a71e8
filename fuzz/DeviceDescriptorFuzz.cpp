// The device descriptor as a device sends it, of any length: parse, then the identity taken from it.
#include <cstddef>
#include <cstdint>
#include <span>

#include "records/DeviceDescriptorRecord.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  DeviceDescriptorRecord record{};
  if (record.parse(std::span<const std::uint8_t>(data, size))) {
    volatile auto identity = record.identity();
    (void)identity;
  }
  return 0;
}

// The isochronous converters over packets of any length and destinations of any capacity: device bytes
// into host samples, and host samples into device bytes. Both buffers are exactly as large as the record says, so
// a conversion that passes either bound is caught.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "FuzzInput.h"
#include "NamedIsoCodecs.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzInput input(data, size);
  const std::uint32_t choice = input.below(IsoConverter::kCount);
  const std::uint32_t capacity = input.below(4097);
  std::vector<std::uint8_t> destination(capacity);
  IsoCodecArgs args{destination.data(), nullptr, 0, capacity};
  std::uint32_t written = 0;
  if (choice < IsoConverter::kFirstEncoder) {
    const std::vector<std::uint8_t> packet = input.rest();
    args.mpSource = packet.data();
    args.mCount = static_cast<std::uint32_t>(packet.size());
    written = kNamedIsoCodecs[choice](&args);
    if (written * 4 > capacity) {
      __builtin_trap();
    }
  } else {
    // Host samples: a device sample count asks for up to 3 host words each (a 6-channel host frame onto 2 device
    // channels), all there; the packet's bytes fill them.
    args.mCount = input.below(2049);
    const std::vector<std::uint8_t> bytes = input.rest();
    std::vector<std::int32_t> samples(3 * std::size_t{args.mCount});
    for (std::size_t i = 0; i < samples.size() && !bytes.empty(); ++i) {
      samples[i] = static_cast<std::int32_t>(bytes[i % bytes.size()]) << 24 | static_cast<std::int32_t>(i);
    }
    args.mpSource = samples.data();
    written = kNamedIsoCodecs[choice](&args);
    if (written > capacity) {
      __builtin_trap();
    }
  }
  return 0;
}

// Every entry of the codec table over blocks of any content and a carry word of any value. Source and destination
// are exactly as large as the entry's shape, so a codec that passes either bound is caught, and its count must be
// the entry's fixed count.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "FuzzInput.h"
#include "codecs/DmaCodecSets.h"
#include "codecs/PortableDmaCodecs.h"

namespace {

bool isDecoder(ULONG entry) {
  return entry <= 2 || (entry >= 6 && entry <= 21);
}

bool isInterruptEncoder(ULONG entry) {
  return (entry >= 26 && entry <= 29) || entry == 39;
}

const DmaCodecTable& table() {
  static DmaCodecTable filled = [] {
    DmaCodecTable codecs;
    initDmaCodecs(codecs, DmaCodecMode::kFastest, isProcessorFeaturePresent);
    return codecs;
  }();
  return filled;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzInput input(data, size);
  const ULONG entry = input.below(DmaCodecEntry::kCount);
  ULONG carry = input.take<ULONG>();
  const DmaCodecFn codec = table().codec(entry);
  const ULONG count = codec(nullptr);
  const std::size_t sourceBytes = isDecoder(entry) ? 512 : count;
  const std::size_t destinationBytes = isDecoder(entry)            ? 4 * std::size_t{count}
                                       : isInterruptEncoder(entry) ? 964
                                                                   : 480;
  std::vector<std::uint8_t> source = input.bytes(sourceBytes);
  source.resize(sourceBytes);
  std::vector<std::uint8_t> destination(destinationBytes);
  BYTE scratchArea[kDmaCodecHookScratchBytes];
  DmaCodecArgs args{};
  args.mpSource = source.data();
  args.mpDestination = destination.data();
  args.mpCarry = &carry;
  table().saveHook()(scratchArea);
  const ULONG result = codec(&args);
  table().restoreHook()(scratchArea);
  if (result != count) {
    __builtin_trap();
  }
  return 0;
}

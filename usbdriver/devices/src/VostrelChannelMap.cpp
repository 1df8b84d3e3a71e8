/*
 * Turns the stored route codes into one enable flag per input and output channel. The device
 * identity picks a normal or a wide pair of range tables, and each route is looked up in the table
 * for its direction. Flags are cleared first, so a channel without a matching route ends up
 * disabled.
 */
#include "devices/VostrelChannelMap.h"

#include <algorithm>
#include <iterator>
#include <span>

#include "devices/DeviceLists.h"

namespace {

// Route codes firstCode .. firstCode + count - 1 set flags firstFlag .. firstFlag + count - 1.
struct CodeRange {
  std::uint32_t firstCode;
  std::uint32_t count;
  std::uint32_t firstFlag;
};

// Input codes are read as code - 0x80, output codes as they are.
constexpr std::uint32_t kInputCodeOffset = 0x80;

constexpr CodeRange kNormalInputs[] = {{0x00, 4, 2}, {0x20, 2, 0}, {0x40, 2, 6}};
constexpr CodeRange kNormalOutputs[] = {{0x00, 4, 2}, {0x20, 2, 0}};
// The wide tables reach input flag 9 and output flag 11, so the flag arrays must hold at least 10
// and 12 entries.
constexpr CodeRange kWideInputs[] = {{0x00, 8, 2}, {0x20, 2, 0}};
constexpr CodeRange kWideOutputs[] = {{0x00, 8, 4}, {0x20, 2, 0}, {0x46, 2, 2}};

void setFlag(std::span<const CodeRange> table, std::uint32_t code, std::uint8_t* flags) {
  for (const CodeRange& range : table) {
    // The unsigned subtraction tests both ends at once, as a code below firstCode wraps to a huge
    // number. Code 0x21 misses the range at 0x00, then matches the one at 0x20 and sets flag 1. A
    // code in no range sets nothing.
    if (code - range.firstCode < range.count) {
      flags[range.firstFlag + (code - range.firstCode)] = 1;
      return;
    }
  }
}

}  // namespace

void VostrelChannelMap::setDefaults() {
  std::fill(std::begin(mRoutes), std::end(mRoutes), kUnused);
  // Less the input offset, these two codes are 0x20 and 0x21, which enable input flags 0 and 1 in
  // both tables.
  mRoutes[0] = 0xA0;
  mRoutes[1] = 0xA1;
}

void VostrelChannelMap::toEnableFlags(const DeviceIdentity& identity, ChannelEnableFlags& flags) const {
  std::fill(std::begin(flags.mInput), std::end(flags.mInput), 0);
  std::fill(std::begin(flags.mOutput), std::end(flags.mOutput), 0);
  const bool wide = identity.is(DeviceLists::kWideChannelMapDevice);
  const std::span<const CodeRange> inputs = wide ? std::span<const CodeRange>(kWideInputs) : kNormalInputs;
  const std::span<const CodeRange> outputs = wide ? std::span<const CodeRange>(kWideOutputs) : kNormalOutputs;
  for (std::size_t i = 0; i < kRoutesPerDirection; ++i) {
    setFlag(inputs, mRoutes[i] - kInputCodeOffset, flags.mInput);
    setFlag(outputs, mRoutes[kFirstOutputRoute + i], flags.mOutput);
  }
}

// One ring of the asynchronous vendor port's shared block: 128 blocks and the five index and count
// words behind them. The block lies in client memory; only the fields' fixed offsets are used.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/Layout.h"

// The second ring starts 4 bytes off an 8-byte boundary, so the blocks are packed to 4 bytes in every
// build; nobody uses 64-bit atomics on the client values.
#pragma pack(push, 4)

struct AsyncBlock {
  static constexpr std::size_t kDataBytes = 8192;

  std::uint8_t mData[kDataBytes];
  std::uint32_t mLength;
  std::uint32_t mStatus;
  std::uint64_t mClientValue0;
  std::uint64_t mClientValue1;
};

struct AsyncRing {
  static constexpr std::size_t kBlocks = 128;
  static constexpr std::size_t kIndexWords = 5;

  AsyncBlock mBlocks[kBlocks];
  std::uint32_t mIndexWords[kIndexWords];  // their order differs between the OUT and the IN ring

  // Zeroes the length, state and client words of every block and the five index and count words; the
  // data bytes are left as they are.
  void reset();
};

#pragma pack(pop)

LAYOUT_SIZE(AsyncBlock, 8216);
LAYOUT_OFFSET(AsyncBlock, mLength, 8192);
LAYOUT_OFFSET(AsyncBlock, mStatus, 8196);
LAYOUT_OFFSET(AsyncBlock, mClientValue0, 8200);
LAYOUT_OFFSET(AsyncBlock, mClientValue1, 8208);
LAYOUT_ALIGN(AsyncBlock, 4);
LAYOUT_SIZE(AsyncRing, 1051668);
LAYOUT_OFFSET(AsyncRing, mIndexWords, 1051648);

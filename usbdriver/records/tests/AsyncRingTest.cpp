#include "records/AsyncRing.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

namespace {

TEST(AsyncRing, ResetClearsHeadersAndIndexWordsOfTheSecondRingToo) {
  constexpr std::uint8_t kFill = 0xA5;
  // Two rings back to back as in the shared block: the second starts 4 bytes off an 8-byte boundary.
  auto rings = std::make_unique<AsyncRing[]>(2);
  std::memset(rings.get(), kFill, 2 * sizeof(AsyncRing));
  AsyncRing& second = rings[1];
  ASSERT_EQ(reinterpret_cast<std::uintptr_t>(&second) % 8, reinterpret_cast<std::uintptr_t>(&rings[0]) % 8 ^ 4);

  second.reset();

  for (const AsyncBlock& block : second.mBlocks) {
    EXPECT_EQ(block.mLength, 0u);
    EXPECT_EQ(block.mStatus, 0u);
    // Copied out first: the packed 64-bit words may not be bound to a reference.
    const std::uint64_t clientValue0 = block.mClientValue0;
    const std::uint64_t clientValue1 = block.mClientValue1;
    EXPECT_EQ(clientValue0, 0u);
    EXPECT_EQ(clientValue1, 0u);
    ASSERT_EQ(block.mData[0], kFill);
    ASSERT_EQ(block.mData[AsyncBlock::kDataBytes - 1], kFill);
  }
  for (std::uint32_t word : second.mIndexWords) {
    EXPECT_EQ(word, 0u);
  }
  EXPECT_EQ(rings[0].mIndexWords[AsyncRing::kIndexWords - 1], 0xA5A5A5A5u) << "the first ring is untouched";
  EXPECT_EQ(rings[0].mBlocks[AsyncRing::kBlocks - 1].mStatus, 0xA5A5A5A5u);
}

}  // namespace

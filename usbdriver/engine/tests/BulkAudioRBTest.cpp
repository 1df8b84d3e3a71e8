// The bulk transfer slot: its claim, the marks and side bytes a submission arms it with, and what a released or
// reused slot keeps.
#include "engine/BulkAudioRB.h"

#include <gtest/gtest.h>

#include <cstring>

#include "IsocTestSupport.h"

namespace {

using isoctest::DriverPoolTest;

// Copies the bytes, so the address needs no alignment.
ULONG wordAt(const UCHAR* at) {
  ULONG value = 0;
  std::memcpy(&value, at, sizeof value);
  return value;
}

class BulkAudioRBTest : public DriverPoolTest {
 protected:
  // The slot is freed before the endpoint its IRP was allocated for.
  void TearDown() override {
    mSlot.free();
    mPipe.reset();
    DriverPoolTest::TearDown();
  }

  // The IRP must be there before the buffer is prepared. Returns void because the ASSERT macros
  // leave the function with a plain return.
  void prepared(bool output) {
    ASSERT_TRUE(mSlot.allocateIrp(2, mPipe.get()));
    output ? mSlot.prepareOutBuffer() : mSlot.prepareInBuffer();
    ASSERT_NE(mSlot.data(), nullptr);
  }

  isoctest::EndpointPtr mPipe = isoctest::makeEndpoint(0x86, 0x02, 512, 0, reinterpret_cast<HANDLE>(0x8600));
  BulkAudioRB mSlot;
};

TEST_F(BulkAudioRBTest, AnInputSubmissionMarksEveryBlockAndArmsAWholeTransfer) {
  prepared(false);
  ASSERT_TRUE(mSlot.useForInput(5));
  EXPECT_EQ(mSlot.submitSequence(), 5u);
  EXPECT_EQ(mSlot.transfer().TransferBufferLength, BulkAudioRB::kDataBytes);
  EXPECT_EQ(mSlot.transfer().TransferFlags, ULONG{USBD_TRANSFER_DIRECTION_IN});
  EXPECT_EQ(mSlot.transfer().TransferBuffer, mSlot.data());
  // The two marks take bytes 504 to 511 of each block; as long as both are intact, the block
  // counts as not received.
  for (ULONG block = 0; block < BulkAudioRB::kBlocks; ++block) {
    EXPECT_EQ(wordAt(mSlot.block(block) + 504), 0xDEADBEEFu);
    EXPECT_EQ(wordAt(mSlot.block(block) + 508), 0xBAADF00Du);
    EXPECT_FALSE(mSlot.blockReceived(block));
  }
  // Changes only the low byte of the second mark, 0x0D to 0; the first mark is untouched.
  mSlot.block(3)[508] = 0;
  EXPECT_TRUE(mSlot.blockReceived(3)) << "one mark gone is enough";
}

TEST_F(BulkAudioRBTest, AClaimedOrUnfreedSlotIsNotClaimedAgainAndAReleaseNeverGoesBelowZero) {
  prepared(false);
  ASSERT_TRUE(mSlot.useForInput(1));
  EXPECT_FALSE(mSlot.useForInput(2)) << "claimed";
  mSlot.unuse();
  // One release too many: the count goes from 1 to 0 and stays there. The next claim fails for
  // another reason, the missing freeForSubmission, and leaves the count at 0 too.
  mSlot.unuse();
  EXPECT_EQ(mSlot.useCount(), 0);
  EXPECT_FALSE(mSlot.useForInput(2)) << "the service has not freed it";
  EXPECT_EQ(mSlot.useCount(), 0);
  mSlot.freeForSubmission();
  EXPECT_TRUE(mSlot.useForInput(2));
  mSlot.unuse();
}

TEST_F(BulkAudioRBTest, OutputBlocksTakeOneControlByteEachAndRepeatTheLastOnce) {
  prepared(true);
  SmallByteFifo fifo;
  const UCHAR bytes[] = {0x01, 0x42, 0x80};
  ASSERT_EQ(fifo.write(bytes, 3), 3u);
  UCHAR current = 0;
  ASSERT_TRUE(mSlot.useForOutput(1, &fifo, current));
  EXPECT_EQ(mSlot.transfer().TransferFlags, 0u);
  EXPECT_EQ(mSlot.inFlightSequence(), 1u);
  // Each value is the queued byte with the bits 0x18 set: 0x01 gives 0x19, 0x42 gives 0x5A and
  // 0x80 gives 0x98. From the fourth block on the FIFO is empty and 0x98 repeats.
  const UCHAR expected[] = {0x19, 0x5A, 0x98, 0x98, 0x98};
  for (ULONG block = 0; block < 5; ++block) {
    EXPECT_EQ(mSlot.block(block)[480], 0xFD);
    EXPECT_EQ(mSlot.block(block)[481], expected[block]) << block;
  }
  EXPECT_EQ(mSlot.block(255)[481], 0x98);
  EXPECT_EQ(current, 0x98) << "the next transfer goes on with it";
}

TEST_F(BulkAudioRBTest, AReusedOutputSlotCarriesSilenceWhereTheServiceHasNotWritten) {
  prepared(true);
  UCHAR current = 0;
  ASSERT_TRUE(mSlot.useForOutput(1, nullptr, current));
  // Stands for audio of the previous transfer, in the 480 bytes ahead of the side bytes.
  std::memset(mSlot.block(7), 0x55, 480);
  mSlot.unuse();
  EXPECT_FALSE(mSlot.useForOutput(2, nullptr, current)) << "still in flight by its sequence";
  // An output slot needs all three before its next use: released, its sequence cleared and freed
  // by the service.
  mSlot.clearInFlightSequence();
  mSlot.freeForSubmission();
  ASSERT_TRUE(mSlot.useForOutput(2, nullptr, current));
  for (ULONG at = 0; at < 480; ++at) {
    ASSERT_EQ(mSlot.block(7)[at], 0) << at;
  }
  // Without a FIFO the current byte is carried on: 0 with the bits 0x18 set.
  EXPECT_EQ(mSlot.block(7)[481], 0x18);
  mSlot.unuse();
}

TEST_F(BulkAudioRBTest, PreparingAClaimedSlotLeavesItUnusable) {
  prepared(false);
  ASSERT_TRUE(mSlot.useForInput(1));
  // Preparing while claimed takes the data pointer away. Releasing and freeing the slot do not
  // bring it back; only a preparation of the unclaimed slot does.
  mSlot.prepareInBuffer();
  EXPECT_EQ(mSlot.data(), nullptr);
  mSlot.unuse();
  mSlot.freeForSubmission();
  EXPECT_FALSE(mSlot.useForInput(2));
  mSlot.prepareInBuffer();
  EXPECT_TRUE(mSlot.useForInput(2));
  mSlot.unuse();
}

}  // namespace

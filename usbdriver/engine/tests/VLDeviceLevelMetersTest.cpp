// The device's level meters: scans only while attached, the three read-out blocks and the attach counts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "DeviceModelTest.h"
#include "devices/VostrelChannelMap.h"
#include "engine/VLDevice.h"
#include "frame/VlDriverSM.h"
#include "nt/DriverContext.h"
#include "nt/PoolAccounting.h"
#include "testing/VirtualTime.h"

namespace {

// Feeds the device's peak meters known samples and checks what each read-out returns and what it
// leaves behind. Scans raise the software peaks only while the attach count is above zero. The
// short and the word read-out both empty the same peaks, so a second readEx() shows whether the
// first read cleared them. Device meters take a separate path of store and buffered read, which
// neither needs an attach nor clears on reading. The last tests cover the attach count itself and
// the per-file counts that bound what a file can undo.
class VLDeviceLevelMetersTest : public DeviceModelTest {
 protected:
  VLDeviceLevelMetersTest() : DeviceModelTest("level meters test") {}

  // Input channel k and output channel k peak at (k + 1) << 24 and (k + 0x41) << 24.
  void scanRisingPeaks() {
    LONG input[kPeakChannels];
    LONG output[kPeakChannels];
    for (ULONG k = 0; k < kPeakChannels; ++k) {
      input[k] = static_cast<LONG>((k + 1) << 24);
      // Negative samples with positive expectations show that a peak is a magnitude. The largest
      // one checked, 0x60 << 24 at k = 31, still fits a LONG.
      output[k] = -static_cast<LONG>((k + 0x41) << 24);
    }
    mDevice->scanInputPeaks(input, kPeakChannels, 1);
    mDevice->scanOutputPeaks(output, kPeakChannels, 1);
  }

  // The 0xEE fill makes any position the read-out leaves unwritten non-zero, so allZero() cannot
  // pass by accident. Each call consumes the peaks.
  LevelInfoExBlock readEx(const ChannelEnableFlags* headered = nullptr) {
    LevelInfoExBlock block;
    std::memset(&block, 0xEE, sizeof(block));
    mDevice->readLevelInfoEx(&block, headered);
    return block;
  }

  static bool allZero(const LevelInfoExBlock& block) {
    return std::all_of(std::begin(block.mInput), std::end(block.mInput), [](std::int32_t v) { return v == 0; }) &&
           std::all_of(std::begin(block.mOutput), std::end(block.mOutput), [](std::int32_t v) { return v == 0; });
  }
};

TEST_F(VLDeviceLevelMetersTest, WithoutAnAttachNothingIsScanned) {
  EXPECT_EQ(mDevice->levelInfoAttachCount(), 0);
  scanRisingPeaks();
  const LONG full[] = {0x7FFFFFFF, 0x7FFFFFFF};
  mDevice->scanOutputPeaks24(full, 2, 1);
  EXPECT_TRUE(allZero(readEx()));
}

TEST_F(VLDeviceLevelMetersTest, TheShortBlockGivesTheTopByteOfEachPeakAndClears) {
  mDevice->attachLevelInfoEx(1);
  // 0x80000001 is -0x7FFFFFFF, so channel 0 peaks at 0x7FFFFFFF, top byte 127, and the later,
  // smaller 1 << 24 does not lower it. 0x80000000 has no positive LONG counterpart; channel 2 is
  // expected to show 3, from the rising scan.
  const LONG input[] = {static_cast<LONG>(0x80000001), 0, static_cast<LONG>(0x80000000)};
  mDevice->scanInputPeaks(input, 3, 1);
  scanRisingPeaks();
  LevelInfoBlock block;
  std::memset(&block, 0xEE, sizeof(block));
  mDevice->readLevelInfo(&block);
  EXPECT_EQ(block.mInput[0], 127);
  EXPECT_EQ(block.mInput[1], 2);
  EXPECT_EQ(block.mInput[2], 3);
  EXPECT_EQ(block.mInput[31], 32);
  EXPECT_EQ(block.mOutput[0], 0x41);
  EXPECT_EQ(block.mOutput[31], 0x60);
  EXPECT_TRUE(allZero(readEx()));
}

TEST_F(VLDeviceLevelMetersTest, TheShortReadOutClearsAlsoWithoutADestination) {
  mDevice->attachLevelInfoEx(1);
  scanRisingPeaks();
  // Unlike readLevelInfoEx(), a null destination here still consumes the peaks.
  mDevice->readLevelInfo(nullptr);
  EXPECT_TRUE(allZero(readEx()));
}

TEST_F(VLDeviceLevelMetersTest, TheWordBlockCopiesInputThenOutputAndClears) {
  mDevice->attachLevelInfoEx(1);
  scanRisingPeaks();
  mDevice->readLevelInfoEx(nullptr, nullptr);  // without a destination nothing happens, not even the clear
  const LevelInfoExBlock block = readEx();
  EXPECT_EQ(block.mInput[0], 1 << 24);
  EXPECT_EQ(block.mInput[31], 32 << 24);
  EXPECT_EQ(block.mOutput[0], 0x41 << 24);
  EXPECT_EQ(block.mOutput[31], 0x60 << 24);
  EXPECT_TRUE(allZero(readEx()));
}

TEST_F(VLDeviceLevelMetersTest, HeaderedStreamsSpreadThePeaksOverTheEnabledPositions) {
  mDevice->attachLevelInfoEx(1);
  scanRisingPeaks();
  // The n-th enabled position receives the n-th scanned peak. With outputs 0 and 2 enabled, peak 0
  // (0x41 << 24) lands at 0, peak 1 (0x42 << 24) at 2, and position 1 reads zero.
  ChannelEnableFlags flags{};
  flags.mOutput[0] = 1;
  flags.mOutput[2] = 1;
  flags.mInput[1] = 1;
  flags.mInput[15] = 1;
  const LevelInfoExBlock block = readEx(&flags);
  EXPECT_EQ(block.mOutput[0], 0x41 << 24);
  EXPECT_EQ(block.mOutput[1], 0);
  EXPECT_EQ(block.mOutput[2], 0x42 << 24);
  EXPECT_EQ(block.mInput[0], 0);
  EXPECT_EQ(block.mInput[1], 1 << 24);
  EXPECT_EQ(block.mInput[15], 2 << 24);
  // The scan gave these channels peaks too, but positions from 16 on stay zero in headered form.
  for (ULONG k = 16; k < kPeakChannels; ++k) {
    EXPECT_EQ(block.mInput[k], 0) << k;
    EXPECT_EQ(block.mOutput[k], 0) << k;
  }
  // Peaks that found no enabled position are cleared as well.
  EXPECT_TRUE(allZero(readEx()));
}

TEST_F(VLDeviceLevelMetersTest, TwentyFourBitMixerPeaksReachTheOutputPeaks) {
  mDevice->attachLevelInfoEx(1);
  // 24-bit values are clipped, then shifted left by 8: 0x1234 becomes 0x123400. 0x00800000 is one
  // past the 24-bit top; unclipped, the shift would give 0x80000000, a negative LONG.
  const LONG mixed[] = {0x00800000, -0x7FFFFF, 0x1234, 0};
  mDevice->scanOutputPeaks24(mixed, 4, 1);
  const LevelInfoExBlock block = readEx();
  EXPECT_EQ(block.mOutput[0], 0x7FFFFF00);
  EXPECT_EQ(block.mOutput[1], 0x7FFFFF00);
  EXPECT_EQ(block.mOutput[2], 0x123400);
  EXPECT_EQ(block.mInput[0], 0);
}

// The extended read-out: its first 256 bytes clear the peaks once, the device meter half is left as it is.
TEST_F(VLDeviceLevelMetersTest, TheDeviceMeterHalfReadIsTheOneCompletedBefore) {
  const ULONG first[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  const ULONG second[3] = {100, 200, 300};
  DeviceMeterBlock meters;
  mDevice->storeDeviceMeters(first, 16);
  // The second store makes the first block readable; a block is always read one store late.
  mDevice->storeDeviceMeters(second, 3);
  mDevice->readLevelInfoBuffered(&meters);
  EXPECT_TRUE(std::equal(std::begin(first), std::end(first), meters.mValues));
  std::memset(&meters, 0, sizeof(meters));
  // Reading does not consume the device meters: the same block comes back.
  mDevice->readLevelInfoBuffered(&meters);
  EXPECT_EQ(meters.mValues[15], 16u);

  const ULONG third[20] = {7};  // more than 16: the rest is not stored
  mDevice->storeDeviceMeters(third, 20);
  mDevice->readLevelInfoBuffered(&meters);
  EXPECT_EQ(meters.mValues[0], 100u);
  EXPECT_EQ(meters.mValues[2], 300u);
  // The second block held three values, so the fourth must read zero and not the 4 left from the
  // first block.
  EXPECT_EQ(meters.mValues[3], 0u);
  mDevice->readLevelInfoBuffered(nullptr);
}

TEST_F(VLDeviceLevelMetersTest, ClearingAtResumeEmptiesPeaksAndDeviceMeters) {
  mDevice->attachLevelInfoEx(1);
  scanRisingPeaks();
  const ULONG values[2] = {5, 6};
  mDevice->storeDeviceMeters(values, 2);
  // Stored twice so that the readable half holds values too; after one store it would be empty and
  // the check would prove nothing.
  mDevice->storeDeviceMeters(values, 2);
  mDevice->clearLevelMeters();
  DeviceMeterBlock meters;
  mDevice->readLevelInfoBuffered(&meters);
  EXPECT_TRUE(std::all_of(std::begin(meters.mValues), std::end(meters.mValues), [](ULONG v) { return v == 0; }));
  EXPECT_TRUE(allZero(readEx()));
  // Clearing keeps the attach count, so scanning goes on after a resume.
  EXPECT_EQ(mDevice->levelInfoAttachCount(), 1);
}

TEST_F(VLDeviceLevelMetersTest, DeviceCountsIgnoreNonPositiveArgumentsAndNeverGoBelowZero) {
  mDevice->attachLevelInfoEx(0);
  mDevice->attachLevelInfoEx(-5);
  EXPECT_EQ(mDevice->levelInfoAttachCount(), 0);
  mDevice->attachLevelInfoEx(2);
  mDevice->detachLevelInfoEx(-1);
  EXPECT_EQ(mDevice->levelInfoAttachCount(), 2);
  // Detaching 5 from a count of 2 stops at 0.
  mDevice->detachLevelInfoEx(5);
  EXPECT_EQ(mDevice->levelInfoAttachCount(), 0);
  mDevice->holdLevelMetersOn();
  EXPECT_EQ(mDevice->levelInfoAttachCount(), VLDevice::kForcedLevelMeterCount);
  // The sum saturates at the largest LONG instead of wrapping negative.
  mDevice->attachLevelInfoEx(0x7FFFFFFF);
  EXPECT_EQ(mDevice->levelInfoAttachCount(), 0x7FFFFFFF);
}

TEST_F(VLDeviceLevelMetersTest, AFileUndoesOnlyTheAttachesItMade) {
  // Each variable stands for one file's own attach count, which the device updates together with
  // its total.
  LONG a = 0;
  LONG b = 0;

  // Two attaches, one detach and a close of the same file.
  mDevice->attachLevelInfo(a);
  mDevice->attachLevelInfo(a);
  mDevice->detachLevelInfo(a);
  EXPECT_EQ(a, 1);
  // The release gives back what the file still holds: two attaches less one detach leaves 1, so
  // the total drops to 0.
  mDevice->releaseLevelInfo(a);
  EXPECT_EQ(a, 0);
  EXPECT_EQ(mDevice->levelInfoAttachCount(), 0);

  // Another file's detaches leave an attach of a in force.
  mDevice->attachLevelInfo(a);
  // With b at 0 a detach changes neither b nor the total.
  mDevice->detachLevelInfo(b);
  mDevice->detachLevelInfo(b);
  EXPECT_EQ(b, 0);
  EXPECT_EQ(mDevice->levelInfoAttachCount(), 1);
  mDevice->releaseLevelInfo(b);
  EXPECT_EQ(mDevice->levelInfoAttachCount(), 1);

  // Three detaches after one attach.
  mDevice->detachLevelInfo(a);
  // From here a is already 0, so the extra detaches have nothing to undo.
  mDevice->detachLevelInfo(a);
  mDevice->detachLevelInfo(a);
  EXPECT_EQ(a, 0);
  EXPECT_EQ(mDevice->levelInfoAttachCount(), 0);

  // Meters forced on stay on when a file closes with its own attaches.
  mDevice->holdLevelMetersOn();
  mDevice->attachLevelInfo(b);
  // Only b's single attach is taken back, which leaves exactly the forced count.
  mDevice->releaseLevelInfo(b);
  EXPECT_EQ(mDevice->levelInfoAttachCount(), VLDevice::kForcedLevelMeterCount);
}

}  // namespace

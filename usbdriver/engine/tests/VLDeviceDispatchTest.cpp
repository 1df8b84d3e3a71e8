// The property requests on the device object: notifications merged until a client fetches them, the exclusive
// input kept privately and mirrored into the shared ring as a small token, and the status block's forced rate.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <new>

#include "DeviceModelTest.h"
#include "engine/VLDevice.h"
#include "engine/VLDeviceFile.h"
#include "frame/KeFile.h"
#include "frame/VlDriverSM.h"
#include "machine/LogSink.h"
#include "nt/DriverContext.h"
#include "nt/PoolAccounting.h"
#include "records/DeviceSettings.h"
#include "records/DispatchRecord.h"
#include "testing/VirtualTime.h"

namespace {

class VLDeviceDispatchTest : public DeviceModelTest {
 protected:
  VLDeviceDispatchTest() : DeviceModelTest("dispatch test") {}

  static DispatchRecord recordOf(std::int32_t code, std::uint32_t w1 = 0, std::uint32_t w2 = 0) {
    DispatchRecord record;
    record.mCode = code;
    std::memset(record.mPayload, 0, sizeof record.mPayload);
    record.setWord(1, w1);
    record.setWord(2, w2);
    return record;
  }

  std::uint32_t streaming(const VLDeviceFile* file, std::int32_t code, std::uint32_t w1 = 0, std::uint32_t w2 = 0) {
    DispatchRecord record = recordOf(code, w1, w2);
    EXPECT_EQ(mDevice->onDispatchStreaming(file, record), STATUS_SUCCESS);
    return record.word(1);
  }

  AudioSM& inputRing() { return mBlock->shared().mInputRing; }

  KeFile mFirstKeFile;
  KeFile mSecondKeFile;
};

TEST_F(VLDeviceDispatchTest, NotificationsBeforeAFetchMergeWithTheLastValue) {
  KeFile* generic = mBlock->fileCreate();
  ASSERT_NE(generic, nullptr);
  mDevice->stcNotify(1, 48000);
  DispatchRecord record = recordOf(49, 8, 0);
  ASSERT_EQ(mDevice->onDispatch(record), STATUS_SUCCESS);
  std::uint32_t code = 0;
  std::uint32_t value = 0;
  generic->takeNotification(code, value);
  EXPECT_EQ(code, 9u);
  EXPECT_EQ(value, 0u);
  generic->takeNotification(code, value);
  EXPECT_EQ(code, 0u);
  mBlock->fileClose(generic);
}

TEST_F(VLDeviceDispatchTest, TheSharedRingMirrorsTheExclusiveInputAsASmallToken) {
  VLDeviceFile* first = mDevice->createFile(&mFirstKeFile, VLDeviceFile::kAsio, 0);
  VLDeviceFile* second = mDevice->createFile(&mSecondKeFile, VLDeviceFile::kAsio, 0);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(streaming(first, 28, 0x11223344, 0x55667788), 1u);
  const std::uint64_t token = inputRing().mExclusiveOwner.load();
  EXPECT_NE(token, 0u);
  EXPECT_LT(token, 0x10000u);
  EXPECT_EQ(inputRing().mExclusiveTag.load(), 0x5566778811223344ULL);

  // A client that forges the ring's words changes nothing the driver answers.
  inputRing().mExclusiveOwner.store(0);
  EXPECT_EQ(streaming(first, 27), 1u);
  EXPECT_EQ(streaming(second, 27), 0u);

  // A new tag from the owner keeps its token; another file taking it gets another one.
  EXPECT_EQ(streaming(first, 28, 5, 0), 1u);
  EXPECT_EQ(inputRing().mExclusiveOwner.load(), token);
  EXPECT_EQ(streaming(second, 28, 6, 0), 1u);
  EXPECT_NE(inputRing().mExclusiveOwner.load(), token);
  EXPECT_EQ(streaming(first, 27), 0u);

  // The owner's close gives the exclusive input up.
  mDevice->deleteFile(second);
  EXPECT_EQ(inputRing().mExclusiveOwner.load(), 0u);
  EXPECT_EQ(inputRing().mExclusiveTag.load(), 0u);
  EXPECT_EQ(streaming(first, 27), 0u);
  mDevice->deleteFile(first);
}

TEST_F(VLDeviceDispatchTest, TheStatusBlockAnswersTheForcedRateAndStoresIt) {
  mKernelDevice.mSettings.mChannels.mSampleRate = 44100;
  mKernelDevice.mSettings.mMode.mForcedRate = 48000;
  StatusBlock block{};
  mDevice->readDeviceSettings(block);
  std::uint32_t words[17];
  std::memcpy(words, &block, sizeof words);
  EXPECT_EQ(words[0], 48000u);
  EXPECT_EQ(words[7], 48000u);
  EXPECT_EQ(mKernelDevice.mSettings.mChannels.mSampleRate, 48000u);
  DispatchRecord record = recordOf(15);
  ASSERT_EQ(mDevice->onDispatch(record), STATUS_SUCCESS);
  EXPECT_EQ(record.word(1), 2u);
  EXPECT_EQ(record.word(2), 48000u);
}

// Code 9 answers the status of the channel change: a rate the device does not offer is refused.
TEST_F(VLDeviceDispatchTest, ASetCurrentConfigAnswersWhatTheChannelChangeDid) {
  mKernelDevice.mSettings.init();
  DispatchRecord refused = recordOf(9, 7, 2);
  refused.setWord(3, 24);
  refused.setWord(4, 2);
  refused.setWord(5, 24);
  EXPECT_EQ(mDevice->onDispatch(refused), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(mKernelDevice.mSettings.mChannels.mSampleRate, 44100u);
  DispatchRecord taken = refused;
  taken.setWord(1, 48000);
  EXPECT_EQ(mDevice->onDispatch(taken), STATUS_SUCCESS);
  EXPECT_EQ(mKernelDevice.mSettings.mChannels.mSampleRate, 48000u);
}

}  // namespace

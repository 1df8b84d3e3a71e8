// The channel map through the property requests: read, changed alone or with the stream format, stored as
// route-code bytes, saved and notified once per change; an unavailable format changes nothing.
#include <gtest/gtest.h>

#include <cstring>
#include <new>

#include "FakeKernelDevice.h"
#include "devices/VostrelChannelMap.h"
#include "engine/VLDevice.h"
#include "frame/KeFile.h"
#include "frame/VlDriverSM.h"
#include "machine/LogSink.h"
#include "nt/DriverContext.h"
#include "nt/PoolAccounting.h"
#include "records/DispatchRecord.h"
#include "testing/VirtualTime.h"

namespace {

// Property requests go straight into the device's onDispatch as numbered records, and each effect
// is checked in four places: the reply written back into the same record, the routes held by this
// kernel device, its save count, and the notification waiting at a generic file. Codes 43 and 44
// read and write the map alone; 47 and 46 do the same for the stream format and map together. Log
// lines tell which path a request took, so the log is cleared before each test.
class MapKernelDevice : public FakeKernelDevice {
 public:
  VostrelChannelMap* channelMap() override { return &mMap; }
  VostrelChannelMap mMap{};
};

class VLDeviceChannelMapsTest : public testkit::VirtualTimeTest {
 protected:
  void SetUp() override {
    machine::LogSink::instance().clear();
    mBlock = VlDriverSM::create();
    ASSERT_NE(mBlock, nullptr);
    mDevice = new (std::nothrow) VLDevice(mBlock, u"\\Registry\\Test", &mKernelDevice, 0);
    ASSERT_NE(mDevice, nullptr);
    mKernelDevice.mMap.setDefaults();
    mKernelDevice.mSettings.mChannels = {.mSampleRate = 48000,
                                         .mInChannels = 2,
                                         .mOutChannels = 2,
                                         .mConfiguration = 0,
                                         .mInResolution = 24,
                                         .mOutResolution = 24};
    // These two rates are the whole table of available formats. 48000 matches the current
    // settings, 96000 is there to switch to, and 44100 is left out so that a request for it is
    // refused.
    ASSERT_TRUE(mDevice->addChannelConfiguration(48000, 2, 24, 2, 24, 0, 0));
    ASSERT_TRUE(mDevice->addChannelConfiguration(96000, 2, 24, 2, 24, 0, 0));
    mGeneric = mBlock->fileCreate();
    ASSERT_NE(mGeneric, nullptr);
  }
  // The file is closed while its block still exists, and the device is deleted before the block it
  // points to. mKernelDevice is a fixture member, so it outlives the device that holds its
  // address.
  void TearDown() override {
    mBlock->fileClose(mGeneric);
    delete mDevice;
    VlDriverSM::term(mBlock);
    nt::verifyPoolReleased(mDriver);
  }

  // A record of code whose payload starts with the words.
  static DispatchRecord recordOf(std::int32_t code, std::initializer_list<ULONG> words) {
    DispatchRecord record;
    record.mCode = code;
    // The fill makes untouched words recognisable: a word that neither the request nor the reply
    // sets reads back as 0xEEEEEEEE, which shows where a reply ends.
    std::memset(record.mPayload, 0xEE, sizeof record.mPayload);
    // Payload words are counted from 1, so the first listed value becomes word(1).
    std::size_t n = 1;
    for (ULONG word : words) {
      record.setWord(n++, word);
    }
    return record;
  }

  // Takes one notification from the generic file. The tests read {0, 0} as nothing waiting, and
  // also call this just to discard what is pending before the change they want to observe.
  std::pair<std::uint32_t, std::uint32_t> takeNotification() {
    std::uint32_t code = 0;
    std::uint32_t value = 0;
    mGeneric->takeNotification(code, value);
    return {code, value};
  }

  nt::DriverId mDriver = nt::registerDriver("channel maps test", nullptr);
  nt::DriverScope mScope{mDriver};
  MapKernelDevice mKernelDevice;
  VlDriverSM* mBlock = nullptr;
  VLDevice* mDevice = nullptr;
  KeFile* mGeneric = nullptr;
};

TEST_F(VLDeviceChannelMapsTest, AMapRoundTripsAsRouteCodeBytes) {
  DispatchRecord read = recordOf(43, {});
  ASSERT_EQ(mDevice->onDispatch(read), STATUS_SUCCESS);
  EXPECT_EQ(read.word(1), 0xA0u);
  EXPECT_EQ(read.word(2), 0xA1u);
  EXPECT_EQ(read.word(16), 0xFFu);
  EXPECT_EQ(read.word(17), 0xEEEEEEEEu);
  takeNotification();

  // Words 1 to 8 are the input routes and 9 to 16 the output routes. Only the low byte of a word
  // counts: 0x1A2 is stored and answered as 0xA2, and 0xFFFFFF21 in word 10 becomes 0x21 in
  // mRoutes[9], the output route of index 1.
  DispatchRecord write = recordOf(
      44, {0x1A2, 0xA3, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x20, 0xFFFFFF21, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
  ASSERT_EQ(mDevice->onDispatch(write), STATUS_SUCCESS);
  EXPECT_EQ(write.word(1), 0xA2u);
  EXPECT_EQ(write.word(10), 0x21u);
  EXPECT_EQ(mKernelDevice.mMap.mRoutes[0], 0xA2u);
  EXPECT_EQ(mKernelDevice.mMap.mRoutes[9], 0x21u);
  EXPECT_EQ(mKernelDevice.mSaves, 1);
  EXPECT_EQ(takeNotification(), std::make_pair(16384u, 0u));
  EXPECT_TRUE(machine::LogSink::instance().contains("  1 in:A3 out:21"));

  // The same map again: nothing saved, nothing told.
  DispatchRecord again = write;
  // The record copied here already holds the reply, so it sends 0xA2 where the first request sent
  // 0x1A2.
  ASSERT_EQ(mDevice->onDispatch(again), STATUS_SUCCESS);
  EXPECT_TRUE(machine::LogSink::instance().contains("VLDevice::setVostrelChannelMap...no changes"));
  EXPECT_EQ(mKernelDevice.mSaves, 1);
  EXPECT_EQ(takeNotification(), std::make_pair(0u, 0u));
}

TEST_F(VLDeviceChannelMapsTest, TheFormatAndTheMapChangeTogether) {
  takeNotification();
  const std::initializer_list<ULONG> unavailable = {44100, 2, 24, 2, 24, 0xA5};
  DispatchRecord refused = recordOf(46, unavailable);
  // A refusal still returns STATUS_SUCCESS; the caller learns of it from the reply, which carries
  // the format and map in force, 48000 and 0xA0, instead of the 44100 and 0xA5 asked for.
  ASSERT_EQ(mDevice->onDispatch(refused), STATUS_SUCCESS);
  EXPECT_TRUE(machine::LogSink::instance().contains("...selected configuration seem not to be available"));
  EXPECT_EQ(refused.word(1), 48000u);
  EXPECT_EQ(refused.word(6), 0xA0u);
  EXPECT_EQ(mKernelDevice.mMap.mRoutes[0], 0xA0u);
  EXPECT_EQ(takeNotification(), std::make_pair(0u, 0u));

  // The current format with a new map: stored and told, the format as it was.
  DispatchRecord same = recordOf(46, {48000, 2,    24,   2,    24,   0xA1, 0xA0, 0xFF, 0xFF, 0xFF, 0xFF,
                                      0xFF,  0xFF, 0x21, 0x20, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
  // Here the format takes words 1 to 5 and the map words 6 to 21, so the first output route is
  // word 6 + 8 = 14.
  ASSERT_EQ(mDevice->onDispatch(same), STATUS_SUCCESS);
  EXPECT_EQ(same.word(6), 0xA1u);
  EXPECT_EQ(same.word(14), 0x21u);
  EXPECT_EQ(takeNotification(), std::make_pair(16384u, 0u));
  EXPECT_FALSE(machine::LogSink::instance().contains("...config changed"));

  // Channel counts far beyond 32 are held before the table is asked.
  DispatchRecord huge = recordOf(46, {48000, 0xFFFFFFFF, 24, 2, 24});
  // The map words of this request hold only the 0xEE fill. The read that follows still finds 0xA1
  // in word 6, so a refused format leaves the stored routes alone too.
  ASSERT_EQ(mDevice->onDispatch(huge), STATUS_SUCCESS);
  EXPECT_EQ(huge.word(2), 2u);

  DispatchRecord read = recordOf(47, {});
  ASSERT_EQ(mDevice->onDispatch(read), STATUS_SUCCESS);
  EXPECT_TRUE(machine::LogSink::instance().contains("VLDevice::getVostrelConfigAndChannelMap"));
  EXPECT_EQ(read.word(1), 48000u);
  EXPECT_EQ(read.word(3), 24u);
  EXPECT_EQ(read.word(6), 0xA1u);
  EXPECT_EQ(read.word(22), 0xEEEEEEEEu);
}

TEST_F(VLDeviceChannelMapsTest, AnotherFormatTakesTheMapWithoutAWrite) {
  mKernelDevice.mCapabilities.mSpanholtGeneration = 1;
  DispatchRecord other = recordOf(46, {96000, 2,    24,   2,    24,   0xA2, 0xA3, 0xFF, 0xFF, 0xFF, 0xFF,
                                       0xFF,  0xFF, 0x20, 0x21, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
  // 96000 is in the table but differs from the current 48000, so this request takes the path that
  // the same-format request above must not log, and it brings both the new routes and the new rate
  // into force.
  ASSERT_EQ(mDevice->onDispatch(other), STATUS_SUCCESS);
  EXPECT_TRUE(machine::LogSink::instance().contains("VLDevice::setVostrelConfigAndChannelMap...config changed"));
  EXPECT_EQ(mKernelDevice.mMap.mRoutes[0], 0xA2u);
  EXPECT_FALSE(machine::LogSink::instance().contains("Write Pellar4"));
  EXPECT_TRUE(machine::LogSink::instance().contains("VLDevice::setChannels sr:96000"));
}

}  // namespace

// The device control requests of the device model, per device as the kernel device sees them sent: digital
// output, CPLD byte, device name, stereo mix, firmware version, user flash and their property sub-codes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "DeviceModelTest.h"
#include "devices/DeviceNames.h"
#include "devices/DeviceTable.h"
#include "frame/VendorOrClassRequest.h"
#include "records/DeviceSettings.h"
#include "records/DispatchRecord.h"
#include "records/Uc3FlashRecord.h"

namespace {

using namespace DeviceLabels;

// Checks which control requests the device model sends for a given device identity. A test sets
// the identity and the stored settings, calls a device method or hands in a dispatch record, then
// looks at the recorded requests, the settings and the answer left in the record. Answers to
// device reads come from the fake kernel device's mInAnswer or mAnswer, which must be set before
// the call. Recorded requests pile up through a test until they are cleared, so some expectations
// are running totals. A derived fixture adds a memory of four flash pages behind the same fake.
class VLDeviceControlRequestsTest : public DeviceModelTest {
 protected:
  VLDeviceControlRequestsTest() : DeviceModelTest("controlrequests") {}

  void identify(KnownDevice known) {
    const DeviceIdentity id = identityOf(known);
    mDevice->deviceDescriptor().idVendor = id.idVendor;
    mDevice->deviceDescriptor().idProduct = id.idProduct;
    mDevice->deviceDescriptor().bcdDevice = id.bcdDevice;
  }

  struct Sent {
    UCHAR request;
    USHORT value;
    USHORT index;
    friend bool operator==(const Sent&, const Sent&) = default;
  };
  // Vendor reads are left out here; a test that cares for them looks at mRequests itself.
  std::vector<Sent> vendorOuts() const {
    std::vector<Sent> out;
    for (const auto& r : mKernelDevice.mRequests) {
      if (r.direction == 0 && r.type == control::kVendor) {
        out.push_back({r.request, r.value, r.index});
      }
    }
    return out;
  }

  // The same record carries the argument in and the answer out: word 1 holds w1 before the call
  // and the result after it, so a test must read it before dispatching again.
  NTSTATUS dispatch(LONG code, ULONG w1, DispatchRecord& record) {
    std::memset(&record, 0, sizeof record);
    record.mCode = code;
    record.setWord(1, w1);
    return mDevice->onDispatch(record);
  }

  ModeSettings& mode() { return mKernelDevice.mSettings.mMode; }
};

TEST_F(VLDeviceControlRequestsTest, CpldByteTakesItsFixedBitsOnlyOnX2) {
  identify(X2);
  // 0x10 goes out as 0xF7 and 0x18 as 0xFF: bit 3 follows the caller while the other bits come out
  // set. The repeated 0x10 sends nothing, which leaves two requests for three calls.
  mDevice->setCPLDByte(0x10);
  mDevice->setCPLDByte(0x10);
  mDevice->setCPLDByte(0x18);
  EXPECT_EQ(vendorOuts(), (std::vector<Sent>{{0x49, 0xF7, 1}, {0x49, 0xFF, 1}}));
  EXPECT_EQ(mDevice->getCpldByte(), 0xFF);
  identify(TQ481);
  mDevice->setCPLDByte(0x00);
  EXPECT_EQ(vendorOuts().size(), 2u);
}

TEST_F(VLDeviceControlRequestsTest, DigitalOutSelectorFollowsEachDevicesRange) {
  struct Case {
    KnownDevice device;
    ULONG value;
    ULONG stored;
    std::vector<Sent> sent;
  };
  // TQ4710 refuses 3, while X2 keeps it without sending a request; TQ481 stays at 0 even for the 1
  // that TQ4710 takes.
  const Case cases[] = {
      {TQ4710, 3, 0, {}},
      {TQ4710, 1, 1, {{0x49, 1, 2}}},
      {X2, 3, 3, {}},
      {TQ481, 1, 0, {}},
  };
  for (const Case& c : cases) {
    identify(c.device);
    mode().mDigitalOutSelector = 0;
    mKernelDevice.mRequests.clear();
    mDevice->setDigitalOutSelector(c.value);
    EXPECT_EQ(mode().mDigitalOutSelector, c.stored) << c.value;
    EXPECT_EQ(vendorOuts(), c.sent) << c.value;
  }
}

TEST_F(VLDeviceControlRequestsTest, DigitalOutModeWritesTheChannelStatusForTheRate) {
  identify(TQ481);
  // Nonzero bytes, so that anything carried over from the read shows in the writes. In mode 0 the
  // fourth byte written has the high half of 0x9C with a new low half, 0x92 or 0x90; mode 1 writes
  // 0 there.
  mKernelDevice.mInAnswer = {0x11, 0x22, 0x33, 0x9C, 0x55};
  struct Case {
    ULONG mode;
    ULONG rate;
    UCHAR status[5];
  };
  const Case cases[] = {
      {0, 48000, {0x04, 0, 0, 0x92, 0x0B}},
      {0, 352800, {0x04, 0, 0, 0x90, 0x0B}},
      {1, 96000, {0x01, 0, 0x2C, 0, 0x10}},
      {1, 32000, {0xC1, 0, 0x2C, 0, 0}},
  };
  for (const Case& c : cases) {
    mKernelDevice.mRequests.clear();
    mode().mDigitalOutMode = c.mode;
    mKernelDevice.mSettings.mChannels.mSampleRate = c.rate;
    mDevice->applyDigitalOutMode();
    ASSERT_EQ(mKernelDevice.mRequests.size(), 6u) << c.rate;
    const auto& read = mKernelDevice.mRequests[0];
    EXPECT_EQ(read.request, 0x41);
    EXPECT_EQ(read.value, 0x0D00);
    EXPECT_EQ(read.index, 0x0101);
    for (ULONG k = 0; k < 5; ++k) {
      // The high byte is the register, counting up from 0x0D, and the low byte its status: k = 2
      // in mode 1 gives 0x0F2C.
      EXPECT_EQ(mKernelDevice.mRequests[1 + k].value, (0x0D + k) << 8 | c.status[k]) << c.rate << "/" << k;
    }
  }
  identify(X9);
  mKernelDevice.mRequests.clear();
  mDevice->applyDigitalOutMode();
  EXPECT_TRUE(mKernelDevice.mRequests.empty());
}

// Every start writes the digital output's channel status for the rate it starts at.
TEST_F(VLDeviceControlRequestsTest, AStartWritesTheDigitalOutChannelStatusForItsRate) {
  identify(TQ481);
  mKernelDevice.mInAnswer = {0x11, 0x22, 0x33, 0x9C, 0x55};
  mode().mDigitalOutMode = 1;
  mKernelDevice.mSettings.mChannels.mSampleRate = 96000;
  mKernelDevice.mRequests.clear();
  mDevice->startStreaming();
  EXPECT_EQ(mKernelDevice.vendorWriteValues(0x41, 0x0101),
            (std::vector<USHORT>{0x0D01, 0x0E00, 0x0F2C, 0x1000, 0x1110}));
  mDevice->stopStreaming(1, "test");
}

TEST_F(VLDeviceControlRequestsTest, DeviceNameIsKeptOnlyWhenTheDeviceTookIt) {
  // 31 characters are the longest name that fits, since the terminating zero takes the last of the
  // 32 bytes sent.
  const std::string name31(31, 'n');
  EXPECT_EQ(mDevice->setDeviceName(name31.c_str(), 256), STATUS_SUCCESS);
  ASSERT_EQ(mKernelDevice.mRequests.size(), 1u);
  const auto& request = mKernelDevice.mRequests[0];
  EXPECT_EQ(request.request, 0x01);
  ASSERT_EQ(request.data.size(), 32u);
  EXPECT_EQ(request.data[30], 'n');
  EXPECT_EQ(request.data[31], 0);
  EXPECT_EQ(std::string(mDevice->spanholtDeviceName()), name31);

  const std::string name32(32, 'x');
  EXPECT_EQ(mDevice->setDeviceName(name32.c_str(), 256), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(mDevice->setDeviceName("", 256), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(mKernelDevice.mRequests.size(), 1u);

  // A request that fails must leave the earlier name in place, or the driver would show a name the
  // device did not take.
  mKernelDevice.mRequestStatus = STATUS_UNSUCCESSFUL;
  EXPECT_EQ(mDevice->setDeviceName("other", 256), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(std::string(mDevice->spanholtDeviceName()), name31);
}

TEST_F(VLDeviceControlRequestsTest, StereoMixPairIsSentOnTq49kModelsOnly) {
  identify(TQ4950);
  mode().mTq49kWValue = 0x0001;
  mode().mTq49kWIndex = 0x0000;
  DispatchRecord record;
  // The high half of word 1 becomes the request's index and the low half its value: 0x00400002 is
  // sent as index 0x0040 and value 0x0002.
  ASSERT_EQ(dispatch(42, 0x0040'0002, record), STATUS_SUCCESS);
  EXPECT_EQ(record.word(1), 0x0040'0002u);
  EXPECT_EQ(vendorOuts(), (std::vector<Sent>{{0x54, 0x0002, 0x0040}}));
  EXPECT_EQ(count("StereoMix <-> Multitrack changed\n"), 1u);
  // Unchanged: nothing sent unless forced.
  ASSERT_EQ(dispatch(42, 0x0040'0002, record), STATUS_SUCCESS);
  EXPECT_EQ(vendorOuts().size(), 1u);
  EXPECT_EQ(mDevice->setTq49kWValue(0x0002, true), 0x0040'0002u);
  EXPECT_EQ(vendorOuts().size(), 2u);

  identify(TQ481);
  // Another model answers with the stored pair and ignores the new one, so the total stays at two
  // requests.
  ASSERT_EQ(dispatch(42, 0x0000'0005, record), STATUS_SUCCESS);
  EXPECT_EQ(record.word(1), 0x0040'0002u);
  EXPECT_EQ(vendorOuts().size(), 2u);
}

TEST_F(VLDeviceControlRequestsTest, FirmwareVersionHoldsTheDecimalDigitsOfByteTwo) {
  identify(TQ481);
  mKernelDevice.mInAnswer = {3, 2, 47, 0, 'V', '1', '.', '2', 0, 0, 0, 0, 0, 0, 0x7E};
  DeviceCapabilities capabilities{};
  capabilities.mHighSpeed = 1;
  mDevice->readFirmwareVersion(capabilities);
  // From the top, the version holds answer byte 1, the tens and the units of byte 2, then byte 0:
  // the answer 3, 2, 47 gives 02, 04, 07, 03.
  EXPECT_EQ(mDevice->firmwareVersion(), 0x02040703u);
  DispatchRecord record;
  ASSERT_EQ(dispatch(22, 0, record), STATUS_SUCCESS);
  EXPECT_STREQ(reinterpret_cast<const char*>(record.mPayload), "V1.2");

  identify(X4);
  mKernelDevice.mRequests.clear();
  mKernelDevice.mInAnswer = {0, 0, 0, 3, 4};
  mDevice->readFirmwareVersion(capabilities);
  EXPECT_EQ(mKernelDevice.mRequests.size(), 2u);
  // Byte 4 of the answer gives 4 × 2 = 8 inputs and byte 3 gives 3 × 2 = 6 outputs.
  EXPECT_EQ(capabilities.getInChannels(), 8);
  EXPECT_EQ(capabilities.getOutChannels(), 6);

  identify(DeviceKeys::X13);
  mKernelDevice.mRequests.clear();
  mDevice->readFirmwareVersion(capabilities);
  EXPECT_TRUE(mKernelDevice.mRequests.empty());
  EXPECT_EQ(mDevice->firmwareVersion(), 0u);
}

// Plays the flash of the device: writes to pages 124 to 127 land in mPages and reads return them,
// so a round trip can be compared byte for byte.
class VLDeviceUserFlashTest : public VLDeviceControlRequestsTest {
 protected:
  void SetUp() override {
    VLDeviceControlRequestsTest::SetUp();
    identify(TQ4950);
    mRecord = std::make_unique<Uc3FlashRecord>();
    std::memset(mRecord.get(), 0, sizeof *mRecord);
    mRecord->mAddress = Uc3FlashRecord::kUserFlashAddress;
    for (std::size_t i = 0; i < Uc3FlashRecord::kDataBytes; ++i) {
      // The product is cut to a byte, so i = 37 gives 259 − 256 = 3. As 7 is odd, no value repeats
      // within 256 consecutive bytes, and a shifted or lost byte shows in the comparison.
      mRecord->mData[i] = static_cast<UCHAR>(i * 7);
    }
    mKernelDevice.mAnswer = [this](const FakeKernelDevice::Request& request, std::vector<UCHAR>& answer) {
      // The range check also keeps index − 124 within the four entries of mPages; other requests
      // just succeed.
      if (request.request != 0x55 || request.index < 124 || request.index > 127) {
        return STATUS_SUCCESS;
      }
      std::vector<UCHAR>& page = mPages[request.index - 124];
      if (request.direction == 0) {
        page = request.data;
      } else {
        answer = page;
        // A page not yet written is empty and is padded with zeros to full length; the page named
        // by mShortPage answers 100 bytes instead.
        answer.resize(mShortPage == request.index ? 100 : Uc3FlashRecord::kPageBytes);
      }
      return STATUS_SUCCESS;
    };
  }
  void TearDown() override {
    mDevice->stopStreaming(1, "test");
    VLDeviceControlRequestsTest::TearDown();
  }
  // Marks the stream as started without calling startStreaming, so no start requests mix with the
  // flash ones.
  void streamRuns() { mDevice->setStreamingStarted(1, "test"); }

  std::unique_ptr<Uc3FlashRecord> mRecord;
  std::vector<UCHAR> mPages[4];
  USHORT mShortPage = 0;
};

TEST_F(VLDeviceUserFlashTest, PagesAreWrittenAndReadBack) {
  streamRuns();
  ASSERT_TRUE(mDevice->writeUC3UserFlash(mRecord.get()));
  std::vector<USHORT> pages;
  for (const auto& r : mKernelDevice.mRequests) {
    if (r.request == 0x55) {
      // Adding 1000 marks a write, so one list shows kind and order: a read of page 124, four
      // writes, then four reads back.
      pages.push_back(static_cast<USHORT>(r.direction != 0 ? r.index : r.index + 1000));
    }
  }
  EXPECT_EQ(pages, (std::vector<USHORT>{124, 1124, 1125, 1126, 1127, 124, 125, 126, 127}));
  EXPECT_EQ(std::memcmp(mRecord->mReadBack, mRecord->mData, Uc3FlashRecord::kDataBytes), 0);

  // Cleared so that the second comparison cannot pass on what the write read back.
  std::memset(mRecord->mReadBack, 0, sizeof mRecord->mReadBack);
  streamRuns();
  ASSERT_TRUE(mDevice->readUC3UserFlash(mRecord.get()));
  EXPECT_EQ(std::memcmp(mRecord->mReadBack, mRecord->mData, Uc3FlashRecord::kDataBytes), 0);
}

TEST_F(VLDeviceUserFlashTest, RefusedRecordsSendNothing) {
  streamRuns();
  mRecord->mAddress = 0xF000;
  EXPECT_FALSE(mDevice->readUC3UserFlash(mRecord.get()));
  EXPECT_FALSE(mDevice->writeUC3UserFlash(mRecord.get()));
  EXPECT_EQ(count("+wrong address\n"), 2u);
  EXPECT_FALSE(mDevice->readUC3UserFlash(nullptr));
  // With the address right again, the device model is the remaining ground for refusal.
  mRecord->mAddress = Uc3FlashRecord::kUserFlashAddress;
  identify(TQ481);
  EXPECT_FALSE(mDevice->readUC3UserFlash(mRecord.get()));
  EXPECT_TRUE(mKernelDevice.mRequests.empty());
}

TEST_F(VLDeviceUserFlashTest, AShortPageFailsAndAStoppedStreamRefuses) {
  EXPECT_FALSE(mDevice->readUC3UserFlash(mRecord.get())) << "the pages need a running stream";
  EXPECT_TRUE(mKernelDevice.mRequests.empty());
  streamRuns();
  mShortPage = 125;
  EXPECT_FALSE(mDevice->readUC3UserFlash(mRecord.get()));
  EXPECT_EQ(count("...read failed at "), 1u);
}

TEST_F(VLDeviceControlRequestsTest, SubCodesReachTheirSettings) {
  identify(DeviceKeys::X13);
  DispatchRecord record;
  struct Case {
    LONG code;
    ULONG value;
    ULONG answer;
  };
  const Case cases[] = {{14, 1, 1}, {14, 5, 0}, {24, 1, 1}, {26, 1, 1}};
  // The rows run on one device, so a later row overrides an earlier one: code 14 answers 1 for 1,
  // then 0 for 5, and ends at 0.
  for (const Case& c : cases) {
    ASSERT_EQ(dispatch(c.code, c.value, record), STATUS_SUCCESS) << c.code;
    EXPECT_EQ(record.word(1), c.answer) << c.code << "/" << c.value;
  }
  EXPECT_EQ(mode().mClockSource, 0u);
  EXPECT_EQ(mode().mUsb1Mode, 1u);
  EXPECT_EQ(mode().mDigitalOutMode, 1u);
  EXPECT_EQ(dispatch(31, 0, record), STATUS_INVALID_DEVICE_STATE) << "no status pipe";
  EXPECT_EQ(record.word(1), static_cast<ULONG>(STATUS_INVALID_DEVICE_STATE));
  EXPECT_EQ(record.word(2), 0u);
  // Leaves no zero byte in the record, so the name for code 51 has no end; the code is set
  // afterwards because the fill covers it too.
  std::memset(&record, 'a', sizeof record);
  record.mCode = 51;
  EXPECT_EQ(mDevice->onDispatch(record), STATUS_INVALID_PARAMETER) << "a name without an end inside 32 bytes";
}

}  // namespace

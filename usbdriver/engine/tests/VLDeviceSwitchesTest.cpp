// The input-select register and the front-panel switches over a kernel device that answers as the devices do:
// the register bits each model writes, the clock source and the digital lock taken back from it, the measured
// rate of a locked digital input (only a rate the driver streams at), and the open-panel button.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>

#include "DeviceModelTest.h"
#include "devices/DeviceNames.h"
#include "devices/DeviceTable.h"
#include "frame/VendorOrClassRequest.h"
#include "vncore/Threads.h"

namespace {

using namespace DeviceLabels;

// Checks how a VLDevice keeps its input-select register, clock source, forced rate and panel
// switches in step with the device behind it. RegisterDevice lets the base fake record a request,
// then answers it from mRegister, mSwitches and mRate, which a test sets beforehand. The results
// are read from the settings records, the recorded requests and the process-wide log, where
// notifications appear as lines. Requests and log lines pile up, so tests that loop over cases
// clear what they count at the start of a case.
constexpr UCHAR kRegisterRequest = 0x49;

// Vendor 0x49 keeps the register and answers the switch byte; GET_CUR to an endpoint answers the rate.
class RegisterDevice : public FakeKernelDevice {
 public:
  NTSTATUS deviceRequest(UCHAR direction, UCHAR type, UCHAR recipient, UCHAR request, USHORT value, USHORT index,
                         PVOID buffer, ULONG& length, bool pause, ULONG retries, bool allowInFailure) override {
    const NTSTATUS recorded = FakeKernelDevice::deviceRequest(direction, type, recipient, request, value, index, buffer,
                                                              length, pause, retries, allowInFailure);
    // A failure set in the base is returned before any answer is written, but the request is
    // already recorded. This is how a test can count a rate read that failed.
    if (!NT_SUCCESS(recorded)) {
      return recorded;
    }
    auto* bytes = static_cast<UCHAR*>(buffer);
    if (type == control::kVendor && request == kRegisterRequest) {
      if (direction == 0) {
        // Bit 0x04 reports the digital lock and belongs to the device, so a write cannot change
        // it. With the register at 0x04, writing 0x12 leaves 0x16.
        mRegister = static_cast<UCHAR>((value & ~0x04) | (mRegister & 0x04));
        return STATUS_SUCCESS;
      }
      length = 1;
      // Index 0 reads the register; any other index reads the switch byte.
      bytes[0] = index == 0 ? mRegister : mSwitches;
      return STATUS_SUCCESS;
    }
    if (type == control::kClass && recipient == control::kToEndpoint && direction != 0) {
      if (!mRate.has_value()) {
        length = 0;
        return STATUS_UNSUCCESSFUL;
      }
      // The rate is sent as three bytes, lowest first: 96000 is 0x017700 and goes out as 00 77 01.
      length = 3;
      bytes[0] = static_cast<UCHAR>(*mRate);
      bytes[1] = static_cast<UCHAR>(*mRate >> 8);
      bytes[2] = static_cast<UCHAR>(*mRate >> 16);
    }
    return STATUS_SUCCESS;
  }

  std::size_t rateReads() const {
    return std::count_if(mRequests.begin(), mRequests.end(), [](const Request& r) {
      return r.type == control::kClass && r.recipient == control::kToEndpoint;
    });
  }
  // Gives the full 16-bit values in the order they were sent, so a test can check the sequence as
  // well as the last state.
  std::vector<USHORT> registerWrites() const {
    std::vector<USHORT> writes;
    for (const Request& r : mRequests) {
      if (r.type == control::kVendor && r.request == kRegisterRequest && r.direction == 0 && r.index == 0) {
        writes.push_back(r.value);
      }
    }
    return writes;
  }

  UCHAR mRegister = 0;
  UCHAR mSwitches = 0;
  // Equal to the channel rate that SetUp stores. An empty value makes the rate read fail with
  // length 0.
  std::optional<ULONG> mRate = 44100;
};

class VLDeviceSwitchesTest : public DeviceModelTest {
 protected:
  VLDeviceSwitchesTest() : DeviceModelTest("switches test") {}

  // Builds the device without a driver block and over mRegisters, so that requests reach the
  // answering device.
  void SetUp() override {
    machine::LogSink::instance().clear();
    mBlock = nullptr;
    mDevice = new (std::nothrow) VLDevice(nullptr, u"\\Registry\\Test", &mRegisters, 0);
    ASSERT_NE(mDevice, nullptr);
    mRegisters.mSettings.mChannels.mSampleRate = 44100;
  }

  void identify(KnownDevice device) {
    const DeviceIdentity identity = identityOf(device);
    mDevice->deviceDescriptor().idVendor = identity.idVendor;
    mDevice->deviceDescriptor().idProduct = identity.idProduct;
    mDevice->deviceDescriptor().bcdDevice = identity.bcdDevice;
  }

  // A reference into the kernel device's settings: the tests set inputs here and also see what the
  // device changed.
  ModeSettings& mode() { return mRegisters.mSettings.mMode; }

  RegisterDevice mRegisters;
};

TEST_F(VLDeviceSwitchesTest, EachModelWritesItsRegisterBits) {
  struct Case {
    const char* what;
    KnownDevice device;
    UCHAR before;
    UCHAR switches;
    ULONG usb1Mode;
    std::optional<USHORT> written;
  };
  // Clock source 0 sets bit 0x02 and the USB1 mode bit 0x01. TQ4710 from 0x00 thus gives 0x03, and
  // the six-channel switch adds 0x08 for 0x0B. Stereo mix sets 0x10 and drops 0x08, even where the
  // register held it, which leaves 0x12.
  const Case cases[] = {
      {"TQ472 sets stereo mix whatever the switches", TQ472, 0x08, 0x08, 0, 0x12},
      {"TQ481 six-channel switch", TQ481, 0x00, 0x08, 1, 0x0B},
      {"TQ481 stereo mix wins", TQ481, 0x08, 0x18, 0, 0x12},
      {"USB1 mode bit of a written-group device", TQ4710, 0x00, 0, 1, 0x03},
      {"nothing to change, nothing written", TQ4710, 0x02, 0, 0, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    identify(c.device);
    mRegisters.mRequests.clear();
    mRegisters.mRegister = c.before;
    mRegisters.mSwitches = c.switches;
    // Clears the switch byte remembered from the case before, so that each case depends only on
    // its own row.
    mDevice->tq4xxData().mSwitches = 0;
    mode().mClockSource = 0;
    mode().mUsb1Mode = c.usb1Mode;
    // A value no case expects, so an output that was never written would show.
    UCHAR read = 0xEE;
    EXPECT_TRUE(mDevice->updateZvInputSelector(&read, false));
    const std::vector<USHORT> writes = mRegisters.registerWrites();
    if (c.written.has_value()) {
      ASSERT_EQ(writes.size(), 1u);
      EXPECT_EQ(writes[0], *c.written);
      EXPECT_EQ(read, *c.written) << "the register as read back";
    } else {
      EXPECT_TRUE(writes.empty());
      EXPECT_EQ(read, c.before);
    }
  }
}

// A client's clock source and USB1 mode reach the register when they are set; the USB1 mode only on a device
// not running at high speed, and a value that does not change sends nothing.
TEST_F(VLDeviceSwitchesTest, ClockSourceAndUsb1ModeAreWrittenWhenTheyChange) {
  identify(TQ4710);
  mRegisters.mRegister = 0x02;
  // The register already matches these settings, so the first write can come only from the change
  // of source.
  mode().mClockSource = 0;
  mode().mUsb1Mode = 0;
  EXPECT_EQ(mDevice->setClockSource(1), 1u);
  EXPECT_EQ(mRegisters.registerWrites(), std::vector<USHORT>{0x00}) << "the internal clock bit cleared";
  EXPECT_EQ(mDevice->setClockSource(1), 1u);
  EXPECT_EQ(mRegisters.registerWrites().size(), 1u) << "unchanged";
  EXPECT_EQ(mDevice->setUsb1Mode(1), 1u);
  EXPECT_EQ(mRegisters.registerWrites(), (std::vector<USHORT>{0x00, 0x01})) << "the USB1 mode bit set";
}

TEST_F(VLDeviceSwitchesTest, TheUsb1ModeOfAHighSpeedDeviceWaitsForTheNextSetUp) {
  identify(TQ4710);
  mDevice->setHighSpeed(1);
  mRegisters.mRegister = 0x02;
  mode().mUsb1Mode = 0;
  // The new value is returned and so accepted, although nothing is sent to the register yet.
  EXPECT_EQ(mDevice->setUsb1Mode(1), 1u);
  EXPECT_TRUE(mRegisters.registerWrites().empty());
}

TEST_F(VLDeviceSwitchesTest, ClockSourceOneOnTheTq481MeasuresNothing) {
  identify(TQ481);
  mRegisters.mRegister = 0x04;  // locked, external clock
  mode().mClockSource = 1;
  EXPECT_TRUE(mDevice->updateZvInputSelector(nullptr, false));
  EXPECT_EQ(mode().mClockSource, 1u);
  // The lock bit is set, yet no rate is taken over, because the device runs on the external clock.
  EXPECT_EQ(mode().mForcedRate, 0u);
  EXPECT_EQ(mRegisters.rateReads(), 1u) << "only the final rate check";
}

TEST_F(VLDeviceSwitchesTest, ALockedDigitalInputIsMeasuredAndOnlyAStreamingRateIsTaken) {
  struct Case {
    const char* what;
    ULONG deviceRate;
    ULONG forced;
    ULONG channelRate;
    std::size_t rateReads;
  };
  // Each count includes the final rate check: one measurement and the check make 2, twenty
  // attempts and the check make 21. A rate that is not taken leaves the channel rate of 44100 as
  // the forced one.
  const Case cases[] = {
      {"a rate the driver streams at", 96000, 96000, 96000, 2},
      {"192 kHz without support: 20 attempts, then the channel rate", 192000, 44100, 44100, 21},
      {"a rate of no rate mask is ignored", 12345, 44100, 44100, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    identify(TQ4710);
    machine::LogSink::instance().clear();
    mRegisters.mRequests.clear();
    mRegisters.mRegister = 0x06;  // internal clock, locked
    mRegisters.mRate = c.deviceRate;
    mRegisters.mSettings.mChannels.mSampleRate = 44100;
    mode().mClockSource = 0;
    mode().mUsb1Mode = 0;
    mDevice->updateZvInputSelector(nullptr, false);
    EXPECT_EQ(mode().mForcedRate, c.forced);
    EXPECT_EQ(mRegisters.mSettings.mChannels.mSampleRate, c.channelRate);
    EXPECT_EQ(mRegisters.rateReads(), c.rateReads);
    // Twenty attempts log 19 retries, as the last one is not followed by another.
    EXPECT_EQ(count("will retry...\n"), c.deviceRate == 192000 ? 19u : 0u);
  }
}

TEST_F(VLDeviceSwitchesTest, AFailedRegisterReadReportsZeroAndStillChecksTheRate) {
  identify(TQ4710);
  mRegisters.mRequestStatus = STATUS_UNSUCCESSFUL;
  UCHAR read = 0xEE;
  EXPECT_FALSE(mDevice->updateZvInputSelector(&read, false));
  // The caller's byte is set to 0 on failure and does not keep its old content.
  EXPECT_EQ(read, 0);
  EXPECT_EQ(mRegisters.rateReads(), 1u);
}

TEST_F(VLDeviceSwitchesTest, TheTq4950OpensThePanelOnAShortPressOnly) {
  identify(TQ4950);
  // Only the middle time counts as a short press: 50 ms is too brief and 1500 ms too long.
  for (const ULONG heldMs : {50u, 500u, 1500u}) {
    SCOPED_TRACE(heldMs);
    // Bit 0x02 is set while the button is up, so a press is the change from 0x02 to 0x00. This
    // call gives every round the same starting state.
    mDevice->onTq4xxSwitches(0x02, false);  // released
    machine::LogSink::instance().clear();
    mDevice->onTq4xxSwitches(0x00, true);  // pressed
    EXPECT_EQ(count("VLDevice::stcNotify what:4096"), 0u) << "not at the press";
    threadSleep(heldMs);
    mDevice->onTq4xxSwitches(0x02, true);
    EXPECT_EQ(count("VLDevice::stcNotify what:4096"), heldMs == 500 ? 1u : 0u);
  }
}

TEST_F(VLDeviceSwitchesTest, Tq481SwitchesNotifyPressReleaseAndModeChanges) {
  identify(TQ481);
  mDevice->onTq4xxSwitches(0x02, false);
  machine::LogSink::instance().clear();
  mDevice->onTq4xxSwitches(0x00, false);
  EXPECT_EQ(count("VLDevice::stcNotify what:4096"), 1u) << "the press itself";
  EXPECT_EQ(count("open cpl armed\n"), 1u);
  mDevice->onTq4xxSwitches(0x02, false);
  EXPECT_EQ(count("VLDevice::stcNotify what:8192"), 1u) << "a release notifies the switches";
  mDevice->onTq4xxSwitches(0x0A, false);
  // The space after the 4 keeps this from also matching the 4096 notification logged above.
  EXPECT_EQ(count("VLDevice::stcNotify what:4 "), 1u) << "six-channel mode";
  EXPECT_EQ(mDevice->tq4xxData().mSwitches, 0x0A);
  mDevice->onTq4xxSwitches(0x0A, false);
  // The log was cleared after the first call, so the three changes are 0x02 to 0x00, back to 0x02,
  // and on to 0x0A.
  EXPECT_EQ(count("Switches changed to:"), 3u) << "an unchanged byte changes nothing";
}

TEST_F(VLDeviceSwitchesTest, ControllerEventsFillTheMeterRecordReadersSeeTheOtherHalf) {
  identify(TQ481);
  // Controller 0x6B starts a new record and fills byte 32; 0x70 fills byte 0. The third event
  // therefore completes the record with 9 and 5 for readers, while its own 7 goes into the half
  // still being filled.
  const UCHAR events[][4] = {{0x0B, 0xB0, 0x6B, 9}, {0x0B, 0xB0, 0x70, 5}, {0x0B, 0xB0, 0x6B, 7}};
  for (const auto& event : events) {
    mDevice->zv().tq481ParseMidi(event);
  }
  DeviceMeterBlock meters{};
  mDevice->readLevelInfoBuffered(&meters);
  UCHAR bytes[sizeof meters];
  std::memcpy(bytes, &meters, sizeof meters);
  for (std::size_t i = 0; i < sizeof bytes; ++i) {
    EXPECT_EQ(bytes[i], i == 32 ? 9 : i == 0 ? 5 : 0) << i;
  }
  const UCHAR again[] = {0x0B, 0xB0, 0x6B, 1};
  // Another start makes the half holding only the 7 visible; the new value 1 stays hidden until
  // the next start.
  mDevice->zv().tq481ParseMidi(again);
  mDevice->readLevelInfoBuffered(&meters);
  std::memcpy(bytes, &meters, sizeof meters);
  for (std::size_t i = 0; i < sizeof bytes; ++i) {
    EXPECT_EQ(bytes[i], i == 32 ? 7 : 0) << "two starts in a row leave only byte 32";
  }
}

}  // namespace

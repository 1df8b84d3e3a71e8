// The ZV unit's controls of a loaded tarvusb on a device of the maker's 192 kHz platform: the input-select
// register brought in line at every set-up, a locked digital input measured and reported as the forced rate,
// the foot-switch settings kept across a driver reload, and the ZV rows refused where the device has nothing
// to give.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "SystemDevices.h"
#include "SystemMachine.h"
#include "UserClient.h"
#include "frame/VlIoctlCodes.h"
#include "hardware/FamilyModel.h"
#include "machine/Process.h"
#include "records/DispatchRecord.h"
#include "records/MerrowParameters.h"
#include "testing/MachineThreads.h"
#include "win32/DeviceIo.h"
#include "win32/Errors.h"
#include "win32/Handles.h"

namespace systest {
namespace {

constexpr hardware::FamilyKey kFamily = hardware::FamilyKey::zelm192;

class ZvControlsSystemTest : public SystemMachine {
 protected:
  void SetUp() override {
    SystemMachine::SetUp();
    mFamily = hardware::familyModel(kFamily);
    const hardware::FamilyIdentity& identity = hardware::familyIdentity(kFamily);
    bind(hardwareId(identity.idVendor, identity.idProduct));
  }

  void TearDown() override {
    mClient.close();
    if (mDevice != nullptr) {
      unplug();
    }
    SystemMachine::TearDown();
  }

  void plugAndOpen() {
    mDevice = plug(mFamily.device);
    ASSERT_EQ(manager().state(mDevice), pnp::DeviceState::started) << log();
    ASSERT_TRUE(mClient.open()) << log();
  }

  static DispatchRecord record(LONG code, std::uint32_t word = 0) {
    DispatchRecord r;
    std::memset(&r, 0, sizeof r);
    r.mCode = code;
    r.setWord(1, word);
    return r;
  }

  hardware::FamilyModel mFamily;
  PDEVICE_OBJECT mDevice = nullptr;
  UserClient mClient;
};

TEST_F(ZvControlsSystemTest, TheInputSelectRegisterFollowsTheClockSourceAndALockedInputIsMeasured) {
  mFamily.registers->setDigitalLocked(true);
  plugAndOpen();
  EXPECT_GE(mFamily.registers->inputSelectWrites(), 1) << log();
  EXPECT_EQ(mFamily.registers->inputSelect(), 0x06) << "internal clock, the lock kept by the device";
  DispatchRecord clock = record(13);
  ASSERT_EQ(mClient.dispatch(clock), ERROR_SUCCESS);
  EXPECT_EQ(clock.word(1), 0u) << "ClockSource taken back from the register";
  DispatchRecord rate = record(15);
  ASSERT_EQ(mClient.dispatch(rate), ERROR_SUCCESS);
  EXPECT_EQ(rate.word(1), 2u) << "a forced rate";
  EXPECT_EQ(rate.word(2), mFamily.controls->endpointRate(0)) << log();
  EXPECT_TRUE(machine::LogSink::instance().contains("digital locked at ")) << log();
}

// A client's clock source reaches the input-select register at once, without a new stream set-up: bit 1 set for
// the internal clock, clear for the digital input.
TEST_F(ZvControlsSystemTest, AChangedClockSourceIsWrittenToTheInputSelectRegisterAtOnce) {
  plugAndOpen();
  ASSERT_EQ(mFamily.registers->inputSelect() & 0x02, 0x02) << "internal clock";
  const int writes = mFamily.registers->inputSelectWrites();
  DispatchRecord external = record(14, 1);
  ASSERT_EQ(mClient.dispatch(external), ERROR_SUCCESS);
  EXPECT_EQ(external.word(1), 1u);
  EXPECT_EQ(mFamily.registers->inputSelect() & 0x02, 0) << log();
  EXPECT_GT(mFamily.registers->inputSelectWrites(), writes);
  DispatchRecord internal = record(14, 0);
  ASSERT_EQ(mClient.dispatch(internal), ERROR_SUCCESS);
  EXPECT_EQ(mFamily.registers->inputSelect() & 0x02, 0x02);
}

TEST_F(ZvControlsSystemTest, FootSwitchSettingsSurviveADriverReload) {
  plugAndOpen();
  DispatchRecord set = record(40, 0x10001);
  ASSERT_EQ(mClient.dispatch(set), ERROR_SUCCESS);
  DispatchRecord get = record(39);
  ASSERT_EQ(mClient.dispatch(get), ERROR_SUCCESS);
  EXPECT_EQ(get.word(1), 0x10001u);
  mClient.close();
  unplug();
  mFamily = hardware::familyModel(kFamily);
  plugAndOpen();
  DispatchRecord again = record(39);
  ASSERT_EQ(mClient.dispatch(again), ERROR_SUCCESS);
  EXPECT_EQ(again.word(1), 0x10001u) << log();
}

TEST_F(ZvControlsSystemTest, ZvRowsAreRefusedWhereTheDeviceHasNothingToGive) {
  plugAndOpen();
  MerrowParameters block{};
  block.mSize = MerrowParameters::kSize;
  block.mType = MerrowParameters::kType;
  EXPECT_NE(mClient.send(VLIOCTL_READ_ZVDATA, &block, sizeof block, &block, sizeof block).first, ERROR_SUCCESS)
      << "no Merrow parameters";
  EXPECT_NE(mClient.send(VLIOCTL_WRITE_ZVDATA, &block, sizeof block).first, ERROR_SUCCESS);
  UCHAR bytes[3] = {0xF0, 0x01, 0xF7};
  const auto [error, answered] = mClient.send(VLIOCTL_SEND_CPORT, bytes, sizeof bytes);
  EXPECT_NE(error, ERROR_SUCCESS) << "nothing streams, nothing is sent";
  EXPECT_EQ(answered, 0u);
  EXPECT_NE(mClient.send(VLIOCTL_SEND_CPORT, nullptr, 0).first, ERROR_SUCCESS) << "a length of 0";
}

}  // namespace
}  // namespace systest

// The Kovo's selectors through a loaded tarvusb: another input restarts the stream on a configuration taken
// anew, and the one word written back into the caller's block says so; an unchanged block restarts nothing.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "SystemDevices.h"
#include "SystemMachine.h"
#include "UserClient.h"
#include "devices/DeviceNames.h"
#include "devices/DeviceTable.h"
#include "frame/VlIoctlCodes.h"
#include "hardware/DeviceControlTable.h"
#include "hardware/FamilyModel.h"
#include "machine/Process.h"
#include "records/DeviceControls.h"
#include "testing/MachineThreads.h"
#include "usbspec/UsbDescriptors.h"
#include "win32/DeviceIo.h"
#include "win32/Handles.h"

namespace systest {
namespace {

// The class-compliant family's descriptors under the Kovo's identity.
std::shared_ptr<hardware::UsbDeviceModel> kovoDevice() {
  hardware::FamilyShape shape = hardware::familyShape(hardware::FamilyKey::classCompliant);
  const DeviceIdentity kovo = identityOf(DeviceLabels::Kovo);
  std::vector<BYTE>& device = shape.descriptors.device;
  // A USB device descriptor holds idVendor at offset 8 and idProduct at offset 10, low byte first:
  // an id of 0x1235 is stored as 0x35, 0x12.
  device[8] = static_cast<BYTE>(kovo.idVendor);
  device[9] = static_cast<BYTE>(kovo.idVendor >> 8);
  device[10] = static_cast<BYTE>(kovo.idProduct);
  device[11] = static_cast<BYTE>(kovo.idProduct >> 8);
  // Only the descriptors are moved out of the shape; its rates are still read below.
  auto model = std::make_shared<hardware::UsbDeviceModel>(std::move(shape.descriptors), shape.speed);
  hardware::DeviceControlSettings settings;
  settings.rates = {shape.rates.begin(), shape.rates.end()};
  hardware::DeviceControlTable::install(*model, std::move(settings));
  return model;
}

class DeviceControlsRestartSystemTest : public SystemMachine {
 protected:
  void SetUp() override {
    SystemMachine::SetUp();
    const DeviceIdentity kovo = identityOf(DeviceLabels::Kovo);
    bind(hardwareId(kovo.idVendor, kovo.idProduct));
    // The test keeps its own reference to the model, because configurations() reads the model's
    // control log.
    mModel = kovoDevice();
    mDevice = plug(mModel);
    ASSERT_EQ(manager().state(mDevice), pnp::DeviceState::started) << log();
    ASSERT_TRUE(mClient.open()) << log();
  }

  void TearDown() override {
    // The client's handle is closed while the device is still plugged in.
    mClient.close();
    unplug();
    SystemMachine::TearDown();
  }

  DeviceControls get() {
    // A failed request is recorded but doesn't stop the test, and the block is then returned as it
    // stands.
    DeviceControls block{};
    EXPECT_EQ(mClient.send(VLIOCTL_GET_DEVICE_CONTROLS, &block, sizeof block).first, ERROR_SUCCESS);
    return block;
  }

  // The block as the caller's buffer holds it after the request.
  DeviceControls set(DeviceControls block) {
    // The same buffer is request and reply. The block is passed by value, so the caller's own copy
    // keeps what it held before.
    EXPECT_EQ(mClient.send(VLIOCTL_SET_DEVICE_CONTROLS, &block, sizeof block).first, ERROR_SUCCESS);
    return block;
  }

  int configurations() const {
    int count = 0;
    for (const hardware::ControlRecord& record : mModel->controlLog()) {
      // Configuration 0 returns a USB device to its unconfigured state, so only requests with
      // another value count as configuring it.
      count += record.setup.bRequest == USB_REQUEST_SET_CONFIGURATION && record.setup.wValue != 0;
    }
    return count;
  }

  std::shared_ptr<hardware::UsbDeviceModel> mModel;
  PDEVICE_OBJECT mDevice = nullptr;
  UserClient mClient;
};

TEST_F(DeviceControlsRestartSystemTest, AnotherInputRestartsOnANewConfigurationAndSaysSo) {
  DeviceControls block = get();
  ASSERT_EQ(block.mInputs.mCount, 2u);
  ASSERT_EQ(block.mInputs.mSelected, 1);
  // Seven is neither of the expected replies, so reading 0 shows that the word was really written.
  // The local block still holds 7 when it is sent the second time, and there the reply must be 1.
  block.mRestarted = 7;
  EXPECT_EQ(set(block).mRestarted, 0u) << "an unchanged block";

  // Counted after the unchanged request, so that the configuration from plugging the device in
  // isn't mistaken for the restart's.
  const int before = configurations();
  block.mInputs.mSelected = 2;
  block.mSwitchesPresent = 1;  // a client's structure field changes nothing
  const DeviceControls answered = set(block);
  EXPECT_EQ(answered.mRestarted, 1u) << log();
  // This 1 is the client's own value left in its buffer; the later get() returns 0, which shows
  // that the driver didn't store it.
  EXPECT_EQ(answered.mSwitchesPresent, 1u) << "nothing but the reply word is written back";
  EXPECT_TRUE(machine::LogSink::instance().contains("VLDevice::stopStream called from VLDevice::setSelectors"))
      << log();
  EXPECT_GT(configurations(), before) << "configured anew";
  const DeviceControls stored = get();
  EXPECT_EQ(stored.mInputs.mSelected, 2);
  EXPECT_EQ(stored.mSync.mSelection, 2) << "the sync source follows the input";
  EXPECT_EQ(stored.mSwitchesPresent, 0u);
}

}  // namespace
}  // namespace systest

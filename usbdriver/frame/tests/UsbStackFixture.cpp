/*
 * Brings the driver up over a simulated USB device and takes it down again around a test.
 * startDevice plugs a device model into port 0, loads the driver, lets the test attach its own
 * devices and then adds and starts the driver's device on top; TearDown goes back by remove
 * requests, unload and release of the hub port. The two share mFdo, mAttachedPdo and mBelowDriver,
 * and the helpers that read the model or the function device need startDevice to have run.
 */
#include "UsbStackFixture.h"

#include <gtest/gtest.h>

#include "frame/DriverEntry.h"
#include "hardware/DescriptorBuilder.h"
#include "nt/KeWait.h"
#include "testing/OriginatorIrp.h"

namespace frametest {

namespace {

// The originator of an IRP has no stack location of its own, so the minor function goes into the
// next one, which the target will read, and must be there before the send. Waiting for completion
// makes the returned status the final one.
NTSTATUS sendPnp(PDEVICE_OBJECT target, UCHAR minorFunction) {
  testkit::OriginatorIrp request(target, IRP_MJ_PNP);
  IoGetNextIrpStackLocation(request.irp())->MinorFunction = minorFunction;
  request.send();
  request.waitForCompletion();
  return request.status();
}

}  // namespace

hardware::ControlMatch matching(std::optional<UCHAR> requestType, std::optional<UCHAR> request) {
  hardware::ControlMatch match;
  match.requestType = requestType;
  match.request = request;
  return match;
}

hardware::DeviceControlSettings only48k() {
  hardware::DeviceControlSettings settings;
  settings.rates = {48000};
  return settings;
}

void UsbStackTest::startDevice(USHORT vendor, USHORT product, hardware::DeviceControlSettings settings,
                               std::vector<std::vector<BYTE>> configurations) {
  machine::LogSink::instance().clear();
  if (configurations.empty()) {
    configurations.push_back(hardware::DescriptorBuilder().interfaceDescriptor(0, 0, USB_DEVICE_CLASS_AUDIO, 1).bytes());
  }
  mModel = std::make_shared<hardware::UsbDeviceModel>(
      hardware::DeviceDescriptors::of(hardware::deviceDescriptor(vendor, product, 0x0100), std::move(configurations)));
  mTable = hardware::DeviceControlTable::install(*mModel, std::move(settings));
  mController.port(0).plug(mModel);
  mHub = std::make_unique<usb::HubPort>(mController.port(0));
  mDriver = std::make_unique<nt::LoadedDriver>("tarvik", DriverEntry);
  ASSERT_EQ(mDriver->entryStatus(), STATUS_SUCCESS);
  mAttachedPdo = mHub->physicalDevice();
  attachBelowDriver(mAttachedPdo);
  mBelowDriver = mAttachedPdo;
  // Climbs to the top of the stack, because the driver's device attaches there; after addDevice it
  // is found as this device's AttachedDevice.
  while (mBelowDriver->AttachedDevice != nullptr) {
    mBelowDriver = mBelowDriver->AttachedDevice;
  }
  ASSERT_EQ(mDriver->addDevice(mHub->physicalDevice()), STATUS_SUCCESS);
  mFdo = mBelowDriver->AttachedDevice;
  ASSERT_NE(mFdo, nullptr);
  ASSERT_EQ(sendPnp(mFdo, IRP_MN_START_DEVICE), STATUS_SUCCESS);
  // Drops the requests made while starting, so that requestsOf reports just what follows.
  mModel->clearControlLog();
}

void UsbStackTest::TearDown() {
  if (mFdo != nullptr) {
    // A device that left the bus or came back as a new one gets its surprise removal first, as plug and play
    // sends it.
    if (mHub == nullptr || mHub->physicalDevice() != mAttachedPdo) {
      EXPECT_EQ(sendPnp(mFdo, IRP_MN_SURPRISE_REMOVAL), STATUS_SUCCESS);
    }
    EXPECT_EQ(sendPnp(mFdo, IRP_MN_REMOVE_DEVICE), STATUS_SUCCESS);
    mFdo = nullptr;
  }
  if (mDriver) {
    mDriver->unload();
  }
  // The test's own devices sit on the hub port's device, so they go while mHub still exists.
  detachBelowDriver();
  mHub.reset();
}

std::vector<hardware::ControlRecord> UsbStackTest::requestsOf(UCHAR requestType, UCHAR request) const {
  std::vector<hardware::ControlRecord> matching;
  for (const hardware::ControlRecord& record : mModel->controlLog()) {
    if (record.setup.bmRequestType == requestType && record.setup.bRequest == request) {
      matching.push_back(record);
    }
  }
  return matching;
}

void UsbStackTest::waitForDeviceToLeave() {
  // 200 rounds of 10 ms give the 2 s limit. Running out of rounds is not reported, so a test has
  // to check for itself that the device has left.
  for (int round = 0; round < 200 && mHub->physicalDevice() == kernelDevice().lowerDriver(); ++round) {
    LARGE_INTEGER interval = testkit::relativeMs(10);
    KeDelayExecutionThread(KernelMode, FALSE, &interval);
  }
}

}  // namespace frametest

/*
 * Brings a simulated device and its driver up and down for the stack tests. startFamily works
 * upwards from the model on the controller's port, through the hub port's physical device, to the
 * function device the driver attached above it; stopFamily takes the same steps back. The other
 * helpers work on the started device or on the log.
 */
#include "FamilyStackFixture.h"

#include <gtest/gtest.h>

#include "frame/DriverEntry.h"
#include "frame/KeDispatchLock.h"
#include "nt/KeWait.h"
#include "testing/OriginatorIrp.h"

namespace frametest {

NTSTATUS FamilyStackTest::sendPnp(UCHAR minorFunction) const {
  testkit::OriginatorIrp request(mFdo, IRP_MJ_PNP);
  // The next stack location becomes the driver's current one on sending, so the minor code must be
  // in place before that.
  IoGetNextIrpStackLocation(request.irp())->MinorFunction = minorFunction;
  request.send();
  request.waitForCompletion();
  return request.status();
}

void FamilyStackTest::startFamily(hardware::FamilyKey key) {
  clearLog();
  mFamily = hardware::familyModel(key);
  mController.port(0).plug(mFamily.device);
  mHub = std::make_unique<usb::HubPort>(mController.port(0));
  mDriver = std::make_unique<nt::LoadedDriver>("tarvik", DriverEntry);
  ASSERT_EQ(mDriver->entryStatus(), STATUS_SUCCESS);
  ASSERT_EQ(mDriver->addDevice(mHub->physicalDevice()), STATUS_SUCCESS);
  mFdo = mHub->physicalDevice()->AttachedDevice;
  ASSERT_NE(mFdo, nullptr);
  ASSERT_EQ(sendPnp(IRP_MN_START_DEVICE), STATUS_SUCCESS) << log();
  ASSERT_NE(kernelDevice().device(), nullptr);
  // Drops the transfers of the start, so requestCount sees only later ones.
  mFamily.device->clearControlLog();
}

// Also runs from TearDown after a test's own stop or a failed start, so each step checks what is
// there.
void FamilyStackTest::stopFamily() {
  if (mFdo != nullptr) {
    // A device that left the bus or came back as a new one gets its surprise removal first, as plug and play
    // sends it.
    if (mHub == nullptr || mHub->physicalDevice() != kernelDevice().lowerDriver()) {
      EXPECT_EQ(sendPnp(IRP_MN_SURPRISE_REMOVAL), STATUS_SUCCESS);
    }
    EXPECT_EQ(sendPnp(IRP_MN_REMOVE_DEVICE), STATUS_SUCCESS);
    mFdo = nullptr;
  }
  if (mDriver) {
    mDriver->unload();
    mDriver.reset();
  }
  mHub.reset();
  if (mFamily.device != nullptr) {
    mController.port(0).unplug();
    mFamily = {};
  }
}

void FamilyStackTest::locked(const std::function<void(VLKernelDevice&, VLDevice&)>& body) {
  KeDispatchLock lock(&kernelDevice(), "FamilyStackTest");
  body(kernelDevice(), *kernelDevice().device());
}

bool FamilyStackTest::waitForLog(std::string_view text, std::size_t count, LONGLONG limitMs) {
  constexpr LONGLONG kStepMs = 10;
  for (LONGLONG waited = 0; machine::LogSink::instance().count(text) < count; waited += kStepMs) {
    // Checked after the log, so a limit of 0 still looks once; 500 allows 50 sleeps of 10 ms.
    if (waited >= limitMs) {
      return false;
    }
    LARGE_INTEGER interval = testkit::relativeMs(kStepMs);
    KeDelayExecutionThread(KernelMode, FALSE, &interval);
  }
  return true;
}

std::size_t FamilyStackTest::requestCount(UCHAR requestType, UCHAR request) const {
  std::size_t count = 0;
  for (const hardware::ControlRecord& record : mFamily.device->controlLog()) {
    if (record.setup.bmRequestType == requestType && record.setup.bRequest == request) {
      ++count;
    }
  }
  return count;
}

}  // namespace frametest

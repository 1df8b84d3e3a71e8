// A tarvusb function device over a test physical device, in virtual time: the driver loaded in process, its
// AddDevice run, and the device removed and the driver unloaded (with the unload checks) at the end.
#pragma once

#include <memory>
#include <string>

#include "frame/VLKernelDevice.h"
#include "machine/LogSink.h"
#include "nt/DriverLoader.h"
#include "testing/DeviceStack.h"
#include "testing/VirtualTime.h"

namespace frametest {

// Answers a device descriptor read like a device with the given identity; everything else succeeds.
NTSTATUS physicalDeviceHandler(PDEVICE_OBJECT device, PIRP irp);

class KernelDeviceTest : public testkit::VirtualTimeTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Sends a request of that major and minor function to target from the calling thread; its final status.
  static NTSTATUS send(PDEVICE_OBJECT target, UCHAR majorFunction, UCHAR minorFunction = 0);
  NTSTATUS sendPnp(UCHAR minorFunction) { return send(mFdo, IRP_MJ_PNP, minorFunction); }
  // START_DEVICE, then checks it succeeded.
  void start();
  // REMOVE_DEVICE: the function device is gone afterwards.
  void remove();

  VLKernelDevice& kernelDevice() const { return *static_cast<VLKernelDevice*>(mFdo->DeviceExtension); }
  static std::string log() { return machine::LogSink::instance().text(); }
  static bool logged(std::string_view text) { return machine::LogSink::instance().contains(text); }
  static void clearLog() { machine::LogSink::instance().clear(); }

  testkit::DeviceStack mPhysical{1, u"USB\\VID_1235&PID_8211\\0001"};
  std::unique_ptr<nt::LoadedDriver> mDriver;
  PDEVICE_OBJECT mFdo = nullptr;
};

}  // namespace frametest

/*
 * Answers the requests the driver passes down as a simulated physical device, and builds and
 * dismantles the device stack around each test. SetUp installs the handler before the driver is
 * loaded, then takes the function device from the physical device's AttachedDevice. Requests from
 * send enter at that function device, and whatever it forwards ends in physicalDeviceHandler,
 * which leaves URBs to answerUrb. mFdo is the shared state: remove clears it, and TearDown reads
 * it to tell whether a removal is still due before the unload.
 */
#include "KernelDeviceFixture.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "frame/DriverEntry.h"
#include "testing/OriginatorIrp.h"
#include "usb/Urb.h"
#include "usb/UsbIoctl.h"
#include "usb/UsbdConfigurationRequest.h"

namespace frametest {

namespace {

constexpr UCHAR kDeviceDescriptor[18] = {18, 1, 0x00, 0x02, 0, 0, 0, 64, 0x35, 0x12, 0x11, 0x82, 0x00, 0x01, 1, 2, 3, 1};

// One configuration with one audio-control interface.
constexpr UCHAR kConfigurationDescriptor[18] = {9, 2, 18, 0, 1, 1, 0, 0x80, 50, 9, 4, 0, 0, 0, 1, 1, 0, 0};

NTSTATUS answerUrb(PIRP irp) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  auto* urb = static_cast<PURB>(stack->Parameters.Others.Argument1);
  if (stack->Parameters.DeviceIoControl.IoControlCode != IOCTL_INTERNAL_USB_SUBMIT_URB || urb == nullptr) {
    return testkit::complete(irp, STATUS_NOT_SUPPORTED);
  }
  if (urb->UrbHeader.Function == URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE) {
    auto& request = urb->UrbControlDescriptorRequest;
    const bool configuration = request.DescriptorType == 2;
    const UCHAR* bytes = configuration ? kConfigurationDescriptor : kDeviceDescriptor;
    const ULONG size = configuration ? sizeof(kConfigurationDescriptor) : sizeof(kDeviceDescriptor);
    // Clamps to the smaller side and reports it back: a 9-byte request gets 9 bytes, a 255-byte
    // request gets 18.
    const ULONG length = std::min<ULONG>(request.TransferBufferLength, size);
    std::memcpy(request.TransferBuffer, bytes, length);
    request.TransferBufferLength = length;
    urb->UrbHeader.Status = USBD_STATUS_SUCCESS;
    return testkit::complete(irp, STATUS_SUCCESS);
  }
  if (urb->UrbHeader.Function == URB_FUNCTION_SELECT_CONFIGURATION) {
    // Each interface record answered with a handle, as the stack answers it.
    if (urb->UrbSelectConfiguration.ConfigurationDescriptor != nullptr) {
      // Counting from 1 keeps a null handle from being given out.
      std::uintptr_t next = 1;
      usb::forEachInterfaceInformation(urb->UrbSelectConfiguration, [&next](USBD_INTERFACE_INFORMATION& record) {
        record.InterfaceHandle = reinterpret_cast<USBD_INTERFACE_HANDLE>(next++);
        return true;
      });
    }
    urb->UrbHeader.Status = USBD_STATUS_SUCCESS;
    return testkit::complete(irp, STATUS_SUCCESS);
  }
  return testkit::complete(irp, STATUS_NOT_SUPPORTED);
}

}  // namespace

NTSTATUS physicalDeviceHandler(PDEVICE_OBJECT, PIRP irp) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  if (stack->MajorFunction == IRP_MJ_INTERNAL_DEVICE_CONTROL) {
    return answerUrb(irp);
  }
  if (stack->MajorFunction == IRP_MJ_POWER) {
    // Has to come before the completion, while this driver still owns the IRP.
    PoStartNextPowerIrp(irp);
  }
  return testkit::complete(irp, STATUS_SUCCESS);
}

void KernelDeviceTest::SetUp() {
  // Cleared before the load, so that what DriverEntry logs is still there for the test.
  clearLog();
  mPhysical.setHandler(0, physicalDeviceHandler);
  mDriver = std::make_unique<nt::LoadedDriver>("tarvik", DriverEntry);
  ASSERT_EQ(mDriver->entryStatus(), STATUS_SUCCESS);
  ASSERT_EQ(mDriver->addDevice(mPhysical.device(0)), STATUS_SUCCESS);
  mFdo = mPhysical.device(0)->AttachedDevice;
  ASSERT_NE(mFdo, nullptr);
}

void KernelDeviceTest::TearDown() {
  if (mFdo != nullptr) {
    remove();
  }
  if (mDriver) {
    mDriver->unload();
  }
}

NTSTATUS KernelDeviceTest::send(PDEVICE_OBJECT target, UCHAR majorFunction, UCHAR minorFunction) {
  testkit::OriginatorIrp request(target, majorFunction);
  // The next stack location is the one the target will see as its current one, so it is filled in
  // before the send.
  IoGetNextIrpStackLocation(request.irp())->MinorFunction = minorFunction;
  request.send();
  request.waitForCompletion();
  return request.status();
}

void KernelDeviceTest::start() {
  ASSERT_EQ(sendPnp(IRP_MN_START_DEVICE), STATUS_SUCCESS);
  // A failed ASSERT leaves only this function; the calling test carries on.
  ASSERT_TRUE(kernelDevice().isStarted());
}

void KernelDeviceTest::remove() {
  EXPECT_EQ(sendPnp(IRP_MN_REMOVE_DEVICE), STATUS_SUCCESS);
  EXPECT_EQ(mPhysical.device(0)->AttachedDevice, nullptr);
  // Cleared even when an expectation above failed, so TearDown does not send a second removal.
  mFdo = nullptr;
}

}  // namespace frametest

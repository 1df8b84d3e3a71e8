// The end of a configuration: the streaming set-up, the MIDI pipe map and the "started" notice to the MIDI client,
// none of them for a configuration that only serves a descriptor update; and an answer that leaves an interface
// without its information.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "FamilyStackFixture.h"
#include "UsbStackFixture.h"
#include "engine/UsbConfiguration.h"
#include "engine/UsbInterface.h"
#include "engine/KernelDeviceLink.h"
#include "engine/VLDevice.h"
#include "frame/KeDispatchLock.h"
#include "frame/VLKernelDevice.h"
#include "hardware/DescriptorBuilder.h"
#include "records/MidiRegistrationRecord.h"
#include "testing/DeviceStack.h"
#include "usb/Urb.h"
#include "usb/UsbIoctl.h"
#include "usb/UsbdInterfaceInformation.h"

namespace frametest {
namespace {

using hardware::FamilyKey;

void recordNotice(void* context, std::uint32_t what, std::uint32_t) {
  static_cast<std::vector<std::uint32_t>*>(context)->push_back(what);
}

class ConfigureDeviceTest : public FamilyStackTest {
 protected:
  void SetUp() override {
    startFamily(FamilyKey::classCompliant);
    MidiRegistrationRecord& copy = kernelDevice().midiRegistration();
    copy = MidiRegistrationRecord{};
    copy.mpNotify = recordNotice;
    copy.mVersion = kMidiInterfaceVersion;
    copy.mpContext = &mNotices;
  }
  // Deconfigures the device, then configures it for a descriptor update or not; the configuration's status.
  NTSTATUS reconfigure(bool forDescriptorUpdate) {
    NTSTATUS status = STATUS_UNSUCCESSFUL;
    locked([&](VLKernelDevice& kernel, VLDevice& device) {
      device.kernelDevice()->deconfigureDevice();
      mNotices.clear();
      family().device->clearControlLog();
      clearLog();
      status = kernel.configureDevice(forDescriptorUpdate);
    });
    return status;
  }
  // The class and vendor requests after the select-configuration request.
  std::size_t requestsAfterSelection() const {
    constexpr UCHAR kTypeBits = 0x60;
    std::size_t after = 0;
    bool selected = false;
    for (const hardware::ControlRecord& record : mFamily.device->controlLog()) {
      if (selected && (record.setup.bmRequestType & kTypeBits) != 0) {
        ++after;
      }
      selected = selected || (record.setup.bmRequestType == 0x00 && record.setup.bRequest == 9);
    }
    return after;
  }
  USBD_PIPE_HANDLE firstMidiPipe() const {
    return kernelDevice().mapMidiPipe(reinterpret_cast<USBD_PIPE_HANDLE>(VLKernelDevice::kMidiFirstPipeEntry));
  }

  std::vector<std::uint32_t> mNotices;
};

TEST_F(ConfigureDeviceTest, AConfigurationPreparesTheStreamAndTellsTheMidiClientItStarted) {
  ASSERT_EQ(reconfigure(false), STATUS_SUCCESS) << log();
  EXPECT_EQ(mNotices, std::vector<std::uint32_t>{MIDINotify_Started});
  EXPECT_NE(firstMidiPipe(), nullptr) << "the MIDI pipe map is built";
  EXPECT_GT(requestsAfterSelection(), 0u) << "the streaming set-up sends the device its settings";
  EXPECT_FALSE(logged("...for descriptor update\n"));
}

TEST_F(ConfigureDeviceTest, AConfigurationForADescriptorUpdateOnlySelects) {
  ASSERT_EQ(reconfigure(true), STATUS_SUCCESS) << log();
  EXPECT_TRUE(logged("...for descriptor update\n"));
  EXPECT_TRUE(mNotices.empty()) << "no started notice";
  EXPECT_EQ(firstMidiPipe(), nullptr) << "no MIDI pipe map";
  EXPECT_EQ(requestsAfterSelection(), 0u) << "no streaming set-up";
}

// A lower device between the driver and the hub port that, once armed, answers a select-configuration request
// with the first interface record left without its handle.
class UnansweredInterfaceTest : public UsbStackTest {
 protected:
  void attachBelowDriver(PDEVICE_OBJECT pdo) override {
    mFilter = std::make_unique<testkit::DeviceStack>(1);
    PDEVICE_OBJECT filter = mFilter->device(0);
    mLower = IoAttachDeviceToDeviceStack(filter, pdo);
    mFilter->setHandler(0, [this](PDEVICE_OBJECT, PIRP irp) {
      PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
      const bool submit = stack->MajorFunction == IRP_MJ_INTERNAL_DEVICE_CONTROL &&
                          stack->Parameters.DeviceIoControl.IoControlCode == IOCTL_INTERNAL_USB_SUBMIT_URB;
      auto* urb = submit ? static_cast<PURB>(stack->Parameters.Others.Argument1) : nullptr;
      if (mArmed.load() && urb != nullptr && urb->UrbHeader.Function == URB_FUNCTION_SELECT_CONFIGURATION &&
          urb->UrbSelectConfiguration.ConfigurationDescriptor != nullptr) {
        IoCopyCurrentIrpStackLocationToNext(irp);
        IoSetCompletionRoutine(irp, &UnansweredInterfaceTest::clearFirstHandle, urb, TRUE, TRUE, TRUE);
        return IoCallDriver(mLower, irp);
      }
      IoSkipCurrentIrpStackLocation(irp);
      return IoCallDriver(mLower, irp);
    });
  }
  void detachBelowDriver() override {
    if (mFilter != nullptr) {
      IoDetachDevice(mLower);
      mFilter.reset();
    }
  }
  static NTSTATUS clearFirstHandle(PDEVICE_OBJECT, PIRP irp, PVOID context) {
    if (irp->PendingReturned) {
      IoMarkIrpPending(irp);
    }
    static_cast<PURB>(context)->UrbSelectConfiguration.Interface.InterfaceHandle = nullptr;
    return STATUS_SUCCESS;
  }

  std::unique_ptr<testkit::DeviceStack> mFilter;
  PDEVICE_OBJECT mLower = nullptr;
  std::atomic<bool> mArmed{false};
};

// The answer leaves the first interface of the list without information: the selection answers 0xC000000D, and
// the other interface still gets its handle.
TEST_F(UnansweredInterfaceTest, AnInterfaceWithoutInformationFailsTheSelectionButNotTheOthers) {
  const std::vector<BYTE> configuration = hardware::DescriptorBuilder()
                                              .interfaceDescriptor(0, 0, USB_DEVICE_CLASS_AUDIO, 1)
                                              .interfaceDescriptor(1, 0, USB_DEVICE_CLASS_VENDOR_SPECIFIC, 0)
                                              .bytes();
  startDevice(0x1235, 0x8211, {}, {configuration});
  ASSERT_TRUE(kernelDevice().isStarted());
  mArmed = true;
  NTSTATUS status = STATUS_SUCCESS;
  UsbInterface* first = nullptr;
  UsbInterface* second = nullptr;
  {
    KeDispatchLock lock(&kernelDevice(), "UnansweredInterfaceTest");
    UsbConfiguration* selected = kernelDevice().device()->getConfigDescriptor(0);
    ASSERT_NE(selected, nullptr);
    first = selected->findInterface(0);
    second = selected->findInterface(1);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    // The handles of the start go, so that only this selection's answer gives them again.
    first->setHandle(nullptr);
    second->setHandle(nullptr);
    status = kernelDevice().configureDevice(false);
  }
  mArmed = false;
  EXPECT_EQ(status, STATUS_INVALID_PARAMETER);
  EXPECT_EQ(first->handle(), nullptr);
  EXPECT_NE(second->handle(), nullptr) << "the other interface is bound";
}

class InterfaceListTest : public FamilyStackTest {};

// The interfaces the model uses (output, input, HID and its vendor MIDI interface) are selected at the alternate
// settings it chose for them, whatever alternate 0 of their number is.
TEST_F(InterfaceListTest, TheModelsInterfacesAreSelectedAtTheirAlternates) {
  for (const FamilyKey key : {FamilyKey::classCompliant, FamilyKey::bulkPlatform, FamilyKey::interruptStreaming,
                              FamilyKey::zelm20, FamilyKey::zelm192}) {
    SCOPED_TRACE(hardware::familyIdentity(key).device);
    startFamily(key);
    locked([&](VLKernelDevice&, VLDevice& device) {
      for (const UsbInterface* interface :
           {device.outInterface(), device.inInterface(), device.hidInterface(), device.vendorInterface()}) {
        if (interface != nullptr) {
          EXPECT_EQ(family().device->alternateSetting(interface->interfaceNumber()), interface->alternateSetting())
              << "interface " << static_cast<int>(interface->interfaceNumber());
        }
      }
    });
    stopFamily();
  }
}

}  // namespace
}  // namespace frametest


// A small machine for the host controller's tests: virtual time, a controller with one port and a device
// of one configuration (interface 0: bulk IN 0x81, bulk OUT 0x02, interrupt IN 0x83; interface 1: alternate 0
// empty, alternate 1 with isochronous IN 0x84 and OUT 0x05), and a recorder of completions.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "hardware/DescriptorBuilder.h"
#include "hardware/QueuedSource.h"
#include "hardware/RecordingSink.h"
#include "hardware/UsbDeviceModel.h"
#include "machine/Clock.h"
#include "machine/Event.h"
#include "machine/Wait.h"
#include "nt/DriverContext.h"
#include "nt/Irql.h"
#include "usb/HostController.h"
#include "usb/UrbBuild.h"
#include "usb/UsbdConfigurationRequest.h"
#include "usb/UsbdDescriptorParser.h"
#include "usbspec/UsbAudio.h"

namespace usbtest {

using machine::Ticks;

inline constexpr Ticks kFrame = machine::kTicksPerMillisecond;
inline constexpr UCHAR kBulkIn = 0x81;
inline constexpr UCHAR kBulkOut = 0x02;
inline constexpr UCHAR kInterruptIn = 0x83;
inline constexpr UCHAR kIsochIn = 0x84;
inline constexpr UCHAR kIsochOut = 0x05;
inline constexpr USHORT kIsochPacket = 192;

inline std::vector<BYTE> configurationBytes(UCHAR isochInterval = 1) {
  return hardware::DescriptorBuilder()
      .interfaceDescriptor(0, 0, USB_DEVICE_CLASS_VENDOR_SPECIFIC)
      .endpoint(kBulkIn, USB_ENDPOINT_TYPE_BULK, 512, 0)
      .endpoint(kBulkOut, USB_ENDPOINT_TYPE_BULK, 512, 0)
      .endpoint(kInterruptIn, USB_ENDPOINT_TYPE_INTERRUPT, 64, 4)
      .interfaceDescriptor(1, 0, USB_DEVICE_CLASS_AUDIO, USB_AUDIO_SUBCLASS_AUDIOSTREAMING)
      .interfaceDescriptor(1, 1, USB_DEVICE_CLASS_AUDIO, USB_AUDIO_SUBCLASS_AUDIOSTREAMING)
      .endpoint(kIsochIn, USB_ENDPOINT_TYPE_ISOCHRONOUS, kIsochPacket, isochInterval)
      .endpoint(kIsochOut, USB_ENDPOINT_TYPE_ISOCHRONOUS, kIsochPacket, isochInterval)
      .bytes();
}

inline std::shared_ptr<hardware::UsbDeviceModel> makeModel(hardware::UsbSpeed speed = hardware::UsbSpeed::high,
                                                           UCHAR isochInterval = 1) {
  return std::make_shared<hardware::UsbDeviceModel>(
      hardware::DeviceDescriptors::of(hardware::deviceDescriptor(0xF123, 0x0042, 0x0100),
                                      {configurationBytes(isochInterval)}),
      speed);
}

// The control requests of that request type and request (any when not given), with that value and index when given.
inline hardware::ControlMatch matching(std::optional<UCHAR> requestType, std::optional<UCHAR> request,
                                       std::optional<USHORT> value = std::nullopt,
                                       std::optional<USHORT> index = std::nullopt) {
  return {requestType, request, value, index};
}

// Records the completions of URBs: how often, with what status, when, at which IRQL and in which driver.
struct Recorder {
  machine::Event done{machine::Event::Reset::Manual, false};
  std::atomic<int> calls{0};
  NTSTATUS status = 0;
  KIRQL irql = PASSIVE_LEVEL;
  nt::DriverId driver = nt::DriverId::kernel;
  Ticks at = 0;
  std::vector<const Recorder*>* order = nullptr;
  std::mutex* orderLock = nullptr;

  usb::UrbCompletion completion() { return {&Recorder::complete, this}; }

  // Waits at most relative ticks of machine time; true when the completion ran.
  bool waitFor(Ticks relative) {
    return machine::wait(done, machine::Clock::deadlineAfter(relative)).status == machine::WaitStatus::Signalled;
  }

  static VOID complete(PVOID context, PURB, NTSTATUS status) {
    auto& self = *static_cast<Recorder*>(context);
    self.status = status;
    self.irql = KeGetCurrentIrql();
    self.driver = nt::currentDriver();
    self.at = machine::Clock::now();
    if (self.order != nullptr) {
      std::lock_guard lock(*self.orderLock);
      self.order->push_back(&self);
    }
    self.calls.fetch_add(1);
    self.done.set();
  }
};

// Pipe handles of the selected configuration, by endpoint address.
struct Selection {
  USBD_CONFIGURATION_HANDLE configuration = nullptr;
  std::vector<USBD_INTERFACE_HANDLE> interfaces;
  std::vector<USBD_PIPE_INFORMATION> pipes;

  USBD_PIPE_HANDLE pipe(UCHAR address) const {
    for (const USBD_PIPE_INFORMATION& pipe : pipes) {
      if (pipe.EndpointAddress == address) {
        return pipe.PipeHandle;
      }
    }
    return nullptr;
  }
};

struct PoolRequest {
  void operator()(URB* urb) const;
};
using RequestUrb = std::unique_ptr<URB, PoolRequest>;

// Builds the select-configuration request for interface 0 and interface 1 at isochAlternate.
RequestUrb selectConfigurationRequest(std::vector<BYTE>& configuration, UCHAR isochAlternate);

class HostTest {
 public:
  explicit HostTest(hardware::UsbSpeed speed = hardware::UsbSpeed::high, ULONG firstFrame = 1000,
                    UCHAR isochInterval = 1);

  usb::HostController& controller() { return *mController; }
  usb::UsbDevice& device() { return *mDevice; }
  hardware::UsbDeviceModel& model() { return *mModel; }
  const Selection& selection() const { return mSelection; }

  // Submits; with STATUS_PENDING, waits at most relative ticks for the completion.
  NTSTATUS submit(URB& urb, Recorder& recorder);
  // Sleeps the test thread until the start of frame index (relative to the current one) plus offset ticks.
  void sleepFrames(LONG64 frames, Ticks offset = 0);
  // Selects the configuration with the isochronous alternate setting; fills selection().
  NTSTATUS configure(UCHAR isochAlternate = 1);

 protected:
  machine::ScopedClockMode mVirtualTime{machine::ClockMode::Virtual};
  std::vector<BYTE> mConfiguration = configurationBytes();
  std::shared_ptr<hardware::UsbDeviceModel> mModel;
  std::unique_ptr<usb::HostController> mController;
  std::shared_ptr<usb::UsbDevice> mDevice;
  Selection mSelection;
};

}  // namespace usbtest

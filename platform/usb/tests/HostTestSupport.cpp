/*
 * Builds the simulated machine the host tests run on and selects its device's configuration. The
 * constructor plugs a device model into the controller's port 0; configure() then submits a
 * select-configuration URB and copies the resulting handles into mSelection, where tests look up
 * their pipes.
 */
#include "HostTestSupport.h"

#include "nt/Pool.h"

namespace usbtest {

void PoolRequest::operator()(URB* urb) const {
  ExFreePool(urb);
}

RequestUrb selectConfigurationRequest(std::vector<BYTE>& configuration, UCHAR isochAlternate) {
  auto* descriptor = reinterpret_cast<PUSB_CONFIGURATION_DESCRIPTOR>(configuration.data());
  const auto held = static_cast<ULONG>(configuration.size());
  // The -1 arguments match any class, subclass and protocol; the zeroed last entry ends the list.
  USBD_INTERFACE_LIST_ENTRY list[] = {
      {USBD_ParseConfigurationDescriptorEx(descriptor, descriptor, 0, 0, -1, -1, -1, held), nullptr},
      {USBD_ParseConfigurationDescriptorEx(descriptor, descriptor, 1, isochAlternate, -1, -1, -1, held), nullptr},
      {}};
  return RequestUrb(USBD_CreateConfigurationRequestEx(descriptor, list, held));
}

// The virtual clock is declared first in the class, so it is in force before the controller is
// created.
HostTest::HostTest(hardware::UsbSpeed speed, ULONG firstFrame, UCHAR isochInterval)
    : mConfiguration(configurationBytes(isochInterval)),
      mModel(makeModel(hardware::UsbSpeed::high, isochInterval)),
      mController(std::make_unique<usb::HostController>(usb::HostController::Options{speed, firstFrame, 1})) {
  mDevice = mController->port(0).plug(mModel);
}

NTSTATUS HostTest::submit(URB& urb, Recorder& recorder) {
  return mDevice->submit(&urb, recorder.completion());
}

void HostTest::sleepFrames(LONG64 frames, Ticks offset) {
  const usb::BusClock& clock = mController->clock();
  const LONG64 current = clock.frameIndexAt(machine::Clock::now());
  // Counts from the start of the current frame: in the middle of index 10, two frames means the
  // start of 12.
  machine::sleepUntil(clock.frameStart(current + frames) + offset);
}

NTSTATUS HostTest::configure(UCHAR isochAlternate) {
  RequestUrb urb = selectConfigurationRequest(mConfiguration, isochAlternate);
  Recorder unused;
  const NTSTATUS status = submit(*urb, unused);
  // Cleared first, so a second call replaces the old pipes rather than adding to them.
  mSelection = {};
  mSelection.configuration = urb->UrbSelectConfiguration.ConfigurationHandle;
  usb::forEachInterfaceInformation(urb->UrbSelectConfiguration, [&](USBD_INTERFACE_INFORMATION& record) {
    mSelection.interfaces.push_back(record.InterfaceHandle);
    for (ULONG at = 0; at < record.NumberOfPipes; ++at) {
      mSelection.pipes.push_back(record.Pipes[at]);
    }
    return true;
  });
  return status;
}

}  // namespace usbtest

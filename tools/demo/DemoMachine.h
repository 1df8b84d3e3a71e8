// The demo's machine: tarvusb installed, tarvwdm and tarvmidi installed for the children they serve, and one device
// of a family plugged with its output looped back to its input.
#pragma once

#include <string>

#include "DemoFamily.h"
#include "pnp/PnpManager.h"
#include "usb/HostController.h"

namespace demo {

struct DriverImages {
  std::string tarvusb;
  std::string tarvwdm;
  std::string tarvmidi;
};

class DemoMachine {
 public:
  DemoMachine(const DemoFamily& family, ULONG rate, const DriverImages& images);
  ~DemoMachine();
  DemoMachine(const DemoMachine&) = delete;
  DemoMachine& operator=(const DemoMachine&) = delete;

  // tarvusb started the device and registered its interface.
  bool started() const;
  // The child on which that driver runs started.
  bool childStarted(const char* service) const;
  LoopbackRig::Counts counts() const { return mRig.counts(); }
  void clearCounts() { mRig.clearCounts(); }

 private:
  usb::HostController mController{usb::HostController::Options{.ports = 1}};
  LoopbackRig mRig;
  pnp::PnpManager mManager;
  PDEVICE_OBJECT mDevice = nullptr;
};

}  // namespace demo

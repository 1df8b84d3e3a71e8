// The demo's machine: tarvusb installed and a simulated loopback device plugged (LoopbackDevice), for one ASIO host
// run at a time; what the device model counted on its audio endpoints can be read back.
#pragma once

#include <memory>
#include <string>

#include "hardware/FamilyModel.h"
#include "hardware/IsoStreams.h"
#include "pnp/PnpManager.h"
#include "usb/HostController.h"

namespace asiodemo {

class LoopbackMachine {
 public:
  // sampleBytes: of the wire format the driver chooses for the family's 2 channels of 24 bits.
  LoopbackMachine(hardware::FamilyKey family, ULONG sampleBytes, const std::string& tarvusbImage);
  ~LoopbackMachine();
  LoopbackMachine(const LoopbackMachine&) = delete;
  LoopbackMachine& operator=(const LoopbackMachine&) = delete;

  // Whether tarvusb started the device and published its interface.
  bool started() const;
  // The device model's totals of its audio endpoints since the last clear.
  struct Counts {
    hardware::IsoTotals in;
    hardware::IsoTotals out;
  };
  Counts counts() const;
  void clearCounts();

 private:
  usb::HostController mController{usb::HostController::Options{.ports = 1}};
  hardware::FamilyModel mFamily;
  std::shared_ptr<hardware::IsoStreams> mStreams;
  pnp::PnpManager mManager;
};

}  // namespace asiodemo

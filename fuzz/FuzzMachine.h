// The machine of the streaming fuzz targets: virtual time, an empty registry and log, a host controller with one
// port that the plug and play manager follows, and tarvusb installed under its service key. Removing the device
// unloads the driver, so whatever an input left behind is found by the platform's rules. One machine serves every
// input of a run (machineForInput), returned before each input to the state of a new one. Also the client side's
// small helpers: threads of client processes and their rundown.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "hardware/UsbDeviceModel.h"
#include "machine/Clock.h"
#include "machine/Process.h"
#include "pnp/PnpManager.h"
#include "usb/HostController.h"

namespace fuzzing {

class FuzzMachine {
 public:
  explicit FuzzMachine(hardware::UsbSpeed speed = hardware::UsbSpeed::high);
  ~FuzzMachine();
  FuzzMachine(const FuzzMachine&) = delete;
  FuzzMachine& operator=(const FuzzMachine&) = delete;

  // Binds "USB\VID_vvvv&PID_pppp" to tarvusb.
  void bind(USHORT vendor, USHORT product);
  // Plugs the model and waits until its device stack is built; the device on the port (null when none came).
  std::shared_ptr<usb::UsbDevice> plug(std::shared_ptr<hardware::UsbDeviceModel> model);
  // Surprise removal, then waits until the stack is gone.
  void unplug();
  bool isStarted() const;
  // The bus's 1 ms frame number now.
  ULONG currentFrame() const { return mController.currentFrame(); }
  // The path a client opens the device by; empty unless exactly one device interface is enabled.
  std::u16string interfacePath() const;
  // Back to the state of a new machine: the device pulled out (so the driver is unloaded), the registry holding
  // tarvusb's service key alone, the log empty. The clock runs on.
  void reset();

 private:
  machine::ScopedClockMode mVirtualTime{machine::ClockMode::Virtual};
  usb::HostController mController;
  std::unique_ptr<pnp::PnpManager> mManager;
  usb::HubPort* mHubPort = nullptr;
};

// The machine for the next input: built for the first input of the run, then reset before each later one. With
// TARVIK_FUZZ_FRESH_MACHINE set, a new machine for every input, as a replay of a single input gets anyway.
FuzzMachine& machineForInput();

// The driver's coverage counters must outlive each input's unload: keeps the image mapped for the whole run
// (each load still runs its DriverEntry on a new driver object). Traps when it cannot be loaded.
void keepDriverImageLoaded();

// Runs body in a new thread of process and waits for it; traps when the thread cannot run.
void runIn(const std::shared_ptr<machine::Process>& process, const std::function<void()>& body);
// Lets a process end here once its finished threads let go of it, so its rundown is complete on return.
void endProcess(std::shared_ptr<machine::Process>& process);
// The calling machine thread sleeps ms of machine time.
void sleepMs(LONGLONG ms);

}  // namespace fuzzing

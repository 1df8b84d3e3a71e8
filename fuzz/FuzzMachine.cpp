/*
 * Builds the simulated machine that the fuzz targets plug their device into, and carries it from
 * one input to the next. An input gets the machine from machineForInput, binds its hardware id,
 * then plugs the model; plugging and unplugging return once the plug and play manager is idle, so
 * the device stack is settled by then. The log and the registry are shared by the whole process,
 * which is why two machines must not overlap and why a reset clears both. The free functions at
 * the end run client code in threads of simulated processes and trap when such a thread cannot
 * run.
 */
#include "FuzzMachine.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "machine/LogSink.h"
#include "machine/Registry.h"
#include "machine/Thread.h"
#include "machine/Wait.h"
#include "nt/DeviceInstances.h"
#include "nt/KeWait.h"
#include "pnp/PnpManager.h"
#include "usb/HubPort.h"

namespace fuzzing {

namespace {

constexpr char kTarvusb[] = "tarvusb";
constexpr GUID kTarvikInterfaceClass = {0x7a3c52e1, 0x4b6d, 0x4f20, {0x9c, 0x1e, 0x5d, 0x83, 0x26, 0xa7, 0x40, 0xb9}};

usb::HostController::Options optionsOf(hardware::UsbSpeed speed) {
  usb::HostController::Options options;
  options.speed = speed;
  options.ports = 1;
  return options;
}

}  // namespace

// Log and registry are emptied before the driver is installed, since installing writes the service
// key that must remain.
FuzzMachine::FuzzMachine(hardware::UsbSpeed speed) : mController(optionsOf(speed)) {
  machine::LogSink::instance().clear();
  machine::Registry::instance().clear();
  mManager = std::make_unique<pnp::PnpManager>();
  mManager->installDriver(kTarvusb, TARVUSB_IMAGE);
  mHubPort = &mManager->attachPort(mController.port(0));
}

// The device goes first, so the driver unloads while its registry keys still exist. Clearing then
// removes the service key too, hence the second install.
void FuzzMachine::reset() {
  unplug();
  machine::LogSink::instance().clear();
  machine::Registry::instance().clear();
  mManager->installDriver(kTarvusb, TARVUSB_IMAGE);
}

namespace {

// Destroys the run's machine when the thread that runs the inputs exits. Made after the first machine, so that it
// goes before that thread stops being a machine thread, which would otherwise leave the machine's threads waiting
// on nothing.
class MachineKeeper {
 public:
  // Refers to the owning pointer, not to one machine, so it destroys whichever machine is there
  // when the thread ends.
  explicit MachineKeeper(std::unique_ptr<FuzzMachine>& machine) : mMachine(machine) {}
  ~MachineKeeper() { mMachine.reset(); }
  MachineKeeper(const MachineKeeper&) = delete;
  MachineKeeper& operator=(const MachineKeeper&) = delete;

 private:
  std::unique_ptr<FuzzMachine>& mMachine;
};

}  // namespace

FuzzMachine& machineForInput() {
  static std::unique_ptr<FuzzMachine> sMachine;
  static const bool kFresh = std::getenv("TARVIK_FUZZ_FRESH_MACHINE") != nullptr;
  if (sMachine != nullptr && kFresh) {
    // The old machine must be gone before the new one is built: its destructor would otherwise run
    // after the new one had set up the shared registry.
    sMachine.reset();
  }
  if (sMachine == nullptr) {
    sMachine = std::make_unique<FuzzMachine>();
  } else {
    sMachine->reset();
  }
  thread_local MachineKeeper keeper(sMachine);
  return *sMachine;
}

// Unplugging waits on the manager, so the manager is released only afterwards, while the
// controller it follows still exists.
FuzzMachine::~FuzzMachine() {
  unplug();
  mManager.reset();
}

void FuzzMachine::bind(USHORT vendor, USHORT product) {
  char id[32];
  // Ids are padded to four hex digits, so 0x12 gives VID_0012. The text has 21 characters and fits
  // with its terminator.
  std::snprintf(id, sizeof id, "USB\\VID_%04X&PID_%04X", vendor, product);
  const std::u16string wide(id, id + std::char_traits<char>::length(id));
  mManager->bindHardwareId(wide, kTarvusb);
}

std::shared_ptr<usb::UsbDevice> FuzzMachine::plug(std::shared_ptr<hardware::UsbDeviceModel> model) {
  std::shared_ptr<usb::UsbDevice> device = mController.port(0).plug(std::move(model));
  mManager->waitForIdle();
  return device;
}

void FuzzMachine::unplug() {
  mController.port(0).unplug();
  mManager->waitForIdle();
}

bool FuzzMachine::isStarted() const {
  PDEVICE_OBJECT device = mHubPort->physicalDevice();
  return device != nullptr && mManager->state(device) == pnp::DeviceState::started;
}

std::u16string FuzzMachine::interfacePath() const {
  const std::vector<std::u16string> interfaces = nt::enabledDeviceInterfaces(kTarvikInterfaceClass);
  return interfaces.size() == 1 ? u"\\\\?\\" + interfaces.front().substr(4) : std::u16string();
}

void keepDriverImageLoaded() {
  if (dlopen(TARVUSB_IMAGE, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE) == nullptr) {
    __builtin_trap();
  }
}

void runIn(const std::shared_ptr<machine::Process>& process, const std::function<void()>& body) {
  // The body is captured by reference, which holds because the wait below has no deadline and
  // outlasts the thread.
  auto thread = machine::Thread::start(process, [&body] {
    body();
    return 0u;
  });
  if (thread == nullptr || machine::wait(*thread, machine::kNoDeadline).status != machine::WaitStatus::Signalled) {
    __builtin_trap();
  }
}

void endProcess(std::shared_ptr<machine::Process>& process) {
  // Spins until the caller's pointer is the last one, so a copy kept elsewhere would hang here.
  while (process.use_count() > 1) {
    std::this_thread::yield();
  }
  process.reset();
}

void sleepMs(LONGLONG ms) {
  LARGE_INTEGER interval;
  // A negative interval is relative, in units of 100 ns: 4 ms is -40000.
  interval.QuadPart = -ms * machine::kTicksPerMillisecond;
  KeDelayExecutionThread(KernelMode, FALSE, &interval);
}

}  // namespace fuzzing

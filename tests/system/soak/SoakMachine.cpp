/*
 * Builds the simulated machine from the bottom up: drivers and hardware id bindings first, then
 * the ports and their streams, while devices arrive only through plug(). One index selects the
 * controller port and the matching entries of mHubPorts, mFamilies and mStreams. plug(), unplug()
 * and sleepAndWake() let the plug and play manager go idle before they return. The lookups read
 * the current state at each call and yield nothing for a device that is not started, so callers
 * ask again after a replug or a sleep.
 */
#include "SoakMachine.h"

#include <cstdio>
#include <cwctype>

#include "AsioLoopbackHost.h"
#include "InterfaceClass.h"
#include "MachineTime.h"
#include "ZvMidiDevice.h"
#include "frame/VlIoctlCodes.h"
#include "machine/LogSink.h"
#include "machine/Process.h"
#include "machine/Registry.h"
#include "machine/Thread.h"
#include "nt/DeviceInstances.h"
#include "records/DeviceSettings.h"
#include "win32/DeviceIo.h"
#include "win32/Handles.h"
#include "win32/MachineFiles.h"

namespace soak {
namespace {

constexpr hardware::FamilyKey kFamilies[kDevices] = {hardware::FamilyKey::classCompliant,
                                                     hardware::FamilyKey::classCompliant2};
// 24-bit samples on the wire: packed in audio class 1, in 4-byte subslots in audio class 2; the ZV device's 4
// channels of 32 bits.
constexpr hardware::IsoSampleFormat kFormats[kZvPort + 1] = {{2, 3}, {2, 4}, {4, 4}};
// With 20 ms between polls, a wake gets about four seconds of machine time.
constexpr int kRebuildPolls = 200;

// Both numbers are padded to four hex digits, so 0x12 becomes 0012. The text is plain ASCII, which
// allows widening it character by character.
std::u16string hardwareId(hardware::FamilyKey key, const char* suffix = "") {
  const hardware::FamilyIdentity& identity = hardware::familyIdentity(key);
  char id[48];
  std::snprintf(id, sizeof id, "USB\\VID_%04X&PID_%04X%s", identity.idVendor, identity.idProduct, suffix);
  return std::u16string(id, id + std::char_traits<char>::length(id));
}

std::u16string upper(std::u16string text) {
  for (char16_t& c : text) {
    c = static_cast<char16_t>(std::towupper(c));
  }
  return text;
}

}  // namespace

SoakMachine::SoakMachine() {
  // The log and the registry are shared by the whole process, so what an earlier machine left is
  // cleared before any driver is installed.
  machine::LogSink::instance().clear();
  machine::Registry::instance().clear();
  mManager = std::make_unique<pnp::PnpManager>();
  mManager->installDriver(kTarvusb, TARVUSB_IMAGE);
  mManager->installDriver(kTarvwdm, TARVWDM_IMAGE);
  mManager->installDriver(kTarvmidi, TARVMIDI_IMAGE);
  win32::clearMachineFiles();
  mAsioInstalled = asiodemo::installAsioDriver(TARVASI_IMAGE);
  mManager->bindHardwareId(u"MEDIA\\TARVIKAUDIOADAPTER", kTarvwdm);
  for (std::size_t d = 0; d < kDevices; ++d) {
    mFamilies[d] = hardware::familyModel(kFamilies[d]);
    mManager->bindHardwareId(hardwareId(kFamilies[d]), kTarvusb);
    // Only a family with a MIDI output gets this second binding, which is for the child of that
    // interface: interface 3 gives the suffix &MI_03.
    if (const hardware::EndpointRole* midi = mFamilies[d].role(hardware::EndpointUse::midiOut)) {
      char suffix[8];
      std::snprintf(suffix, sizeof suffix, "&MI_%02X", midi->interfaceNumber);
      mManager->bindHardwareId(hardwareId(kFamilies[d], suffix), kTarvmidi);
    }
  }
  mFamilies[kZvPort] = systest::zvMidiFamily();
  mManager->bindHardwareId(systest::zvHardwareId(), kTarvusb);
  mManager->bindHardwareId(systest::zvHardwareId("&MIDI_03"), kTarvmidi);
  for (std::size_t d = 0; d < kPorts; ++d) {
    mHubPorts[d] = &mManager->attachPort(mController.port(static_cast<ULONG>(d)));
    mStreams[d] = hardware::IsoStreams::attach(mFamilies[d]);
    mStreams[d]->setLogCapacity(64);
    mStreams[d]->setLoopback(2);
    // Input and output get the same format, so looped back samples keep their size on the wire.
    for (const hardware::EndpointUse use : {hardware::EndpointUse::audioIn, hardware::EndpointUse::audioOut}) {
      mStreams[d]->setFormat(mFamilies[d].role(use)->address, kFormats[d]);
    }
  }
}

SoakMachine::~SoakMachine() {
  for (std::size_t d = 0; d < kPorts; ++d) {
    // Tests for a physical device rather than isStarted(), so one that is present but failed to
    // start is unplugged too. The manager must outlast this loop because unplug() waits on it.
    if (mHubPorts[d]->physicalDevice() != nullptr) {
      unplug(d);
    }
  }
  mManager.reset();
  win32::clearMachineFiles();
}

bool SoakMachine::plug(std::size_t device) {
  mController.port(static_cast<ULONG>(device)).plug(mFamilies[device].device);
  mManager->waitForIdle();
  return isStarted(device);
}

void SoakMachine::unplug(std::size_t device) {
  mController.port(static_cast<ULONG>(device)).unplug();
  mManager->waitForIdle();
}

// A device counts as back only when its physical device object differs from the one before the
// sleep, so an old stack that is still standing does not pass. Devices that were not started
// beforehand are recorded as null and hold nothing up.
bool SoakMachine::sleepAndWake() {
  std::array<PDEVICE_OBJECT, kPorts> before{};
  for (std::size_t d = 0; d < kPorts; ++d) {
    before[d] = isStarted(d) ? mHubPorts[d]->physicalDevice() : nullptr;
  }
  mManager->sleepAndWake();
  mManager->waitForIdle();
  for (int poll = 0; poll < kRebuildPolls; ++poll) {
    bool all = true;
    for (std::size_t d = 0; d < kPorts; ++d) {
      const PDEVICE_OBJECT now = mHubPorts[d]->physicalDevice();
      all = all && (before[d] == nullptr || (now != nullptr && now != before[d] && isStarted(d)));
    }
    if (all) {
      return true;
    }
    sleepMs(20);
    mManager->waitForIdle();
  }
  return false;
}

bool SoakMachine::isStarted(std::size_t device) const {
  const PDEVICE_OBJECT physical = mHubPorts[device]->physicalDevice();
  return physical != nullptr && mManager->state(physical) == pnp::DeviceState::started;
}

// Reads the current settings, changes the requested fields and writes them back, so the remaining
// channel settings stay as they were. Without a rate, a device at 48000 is sent 48000 again.
// result stays 0 unless every step succeeds.
ULONG SoakMachine::setStreamFormat(std::size_t device, std::optional<ULONG> rate, ULONG bits,
                                   std::optional<ULONG> configuration) {
  const std::u16string path = interfacePath(device);
  ULONG result = 0;
  auto thread = machine::Thread::start(machine::Process::create(), [&]() -> std::uint32_t {
    HANDLE control = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (control == INVALID_HANDLE_VALUE) {
      return 1;
    }
    DeviceSettings status{};
    DWORD bytes = 0;
    if (DeviceIoControl(control, VLIOCTL_READ_STATUS_BLOCK, nullptr, 0, &status, sizeof status, &bytes, nullptr)) {
      ChannelSettings settings = status.mChannels;
      settings.mSampleRate = rate.value_or(settings.mSampleRate);
      settings.mInResolution = settings.mOutResolution = bits;
      settings.mConfiguration = configuration.value_or(settings.mConfiguration);
      // settings is passed as the output buffer, so the rate read afterwards is whatever the
      // driver left in it.
      if (DeviceIoControl(control, VLIOCTL_SET_CHANNELS, nullptr, 0, &settings, sizeof settings, &bytes, nullptr)) {
        result = settings.mSampleRate;
      }
    }
    CloseHandle(control);
    return 0;
  });
  if (thread != nullptr) {
    // The thread works on this function's locals by reference, so the wait must not end early.
    machine::wait(*thread, machine::kNoDeadline);
  }
  return result;
}

std::u16string SoakMachine::interfacePath(std::size_t device) const {
  if (!isStarted(device)) {
    return {};
  }
  const std::u16string key = upper(hardwareId(mFamilies[device].key).substr(4));
  for (const std::u16string& link : nt::enabledDeviceInterfaces(systest::kTarvikInterfaceClass)) {
    if (upper(link).find(key) != std::u16string::npos) {
      return u"\\\\?\\" + link.substr(4);
    }
  }
  return {};
}

PDEVICE_OBJECT SoakMachine::childAdapter(std::size_t device, const char* service) const {
  if (!isStarted(device)) {
    return nullptr;
  }
  for (const PDEVICE_OBJECT child : mManager->childrenOf(mHubPorts[device]->physicalDevice())) {
    // A child still being built or removed is passed over, so null can also mean not yet; callers
    // may try again later.
    if (mManager->serviceOf(child) == service && mManager->state(child) == pnp::DeviceState::started) {
      return mManager->topOf(child);
    }
  }
  return nullptr;
}

}  // namespace soak

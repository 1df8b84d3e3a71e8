// The machine of the soak: a host controller with three ports and the plug and play manager following them, the
// kernel deliverables (tarvusb, tarvwdm on its audio children, tarvmidi on its MIDI child) installed under their
// service keys, tarvasi_x64 registered with COM, and one device of each of two families (audio class 1 with its MIDI
// child, audio class 2), each with its isochronous streams in loopback and 2 channels of 24 bits on the wire (the
// soak sets that format by request); on a third port a device of the ZV family with its MIDI pipes (ZvMidiDevice.h,
// hooked by MidiSession), tarvmidi on its MIDI child, its isochronous streams in loopback too (4 channels of 32 bits).
// Runs in virtual time, set by the caller; every call from the caller's machine thread.
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string>

#include "hardware/FamilyModel.h"
#include "hardware/IsoStreams.h"
#include "pnp/PnpManager.h"
#include "usb/HostController.h"

namespace soak {

inline constexpr char kTarvusb[] = "tarvusb";
inline constexpr char kTarvwdm[] = "tarvwdm";
inline constexpr char kTarvmidi[] = "tarvmidi";
inline constexpr std::size_t kDevices = 2;
// The port of the ZV device, after the two streaming devices'; every call below that takes a device takes it too,
// setStreamFormat aside.
inline constexpr std::size_t kZvPort = kDevices;

class SoakMachine {
 public:
  SoakMachine();
  // Unplugs what is left and unloads every driver: a driver that leaves work or memory behind is a bug check.
  ~SoakMachine();
  SoakMachine(const SoakMachine&) = delete;
  SoakMachine& operator=(const SoakMachine&) = delete;

  // Plugs the device (again) and waits until its stacks are built; false when it did not start.
  bool plug(std::size_t device);
  // Surprise removal, then removal; waits until its stacks are gone.
  void unplug(std::size_t device);
  // S0 -> S3 -> S0 for every started device; waits until each device came back started with a new stack.
  bool sleepAndWake();
  bool isStarted(std::size_t device) const;
  // tarvasi_x64 installed and registered, as its installer does, for the ASIO hosts to create.
  bool asioInstalled() const { return mAsioInstalled; }
  // A control program's request from a process of its own: the device's stream format as it is, with samples of
  // bits and at rate and in configuration when given. The rate in force after it; 0 when a request failed.
  ULONG setStreamFormat(std::size_t device, std::optional<ULONG> rate, ULONG bits,
                        std::optional<ULONG> configuration = std::nullopt);
  // The device's interface path as clients open it; empty while it has none.
  std::u16string interfacePath(std::size_t device) const;
  // The device of the service's driver (tarvwdm, tarvmidi) on a started child of the device; null while none.
  PDEVICE_OBJECT childAdapter(std::size_t device, const char* service) const;

  const hardware::FamilyModel& family(std::size_t device) const { return mFamilies[device]; }
  hardware::IsoStreams& streams(std::size_t device) { return *mStreams[device]; }
  usb::HostController& controller() { return mController; }
  pnp::PnpManager& manager() { return *mManager; }

 private:
  static constexpr std::size_t kPorts = kDevices + 1;

  usb::HostController mController{usb::HostController::Options{.ports = kPorts}};
  std::unique_ptr<pnp::PnpManager> mManager;
  std::array<usb::HubPort*, kPorts> mHubPorts{};
  // The two streaming devices' families, then the ZV device's.
  std::array<hardware::FamilyModel, kPorts> mFamilies;
  std::array<std::shared_ptr<hardware::IsoStreams>, kPorts> mStreams;
  bool mAsioInstalled = false;
};

}  // namespace soak

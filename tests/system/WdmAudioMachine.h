// The machine of tarvwdm's system tests: tarvusb on a class-compliant device of the simulated catalogue, tarvwdm
// loaded by the plug and play manager on tarvusb's audio child, and a process for the system sound service.
#pragma once

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

#include "SystemDevices.h"
#include "SystemMachine.h"
#include "hardware/FamilyModel.h"
#include "hardware/IsoStreams.h"
#include "ks/SoundService.h"
#include "machine/Process.h"
#include "testing/MachineThreads.h"

namespace systest {

inline constexpr char kTarvwdm[] = "tarvwdm";

class WdmAudioMachine : public SystemMachine {
 protected:
  void SetUp() override {
    SystemMachine::SetUp();
    manager().installDriver(kTarvwdm, TARVWDM_IMAGE);
    bind(u"MEDIA\\TARVIKAUDIOADAPTER", kTarvwdm);
    mFamily = hardware::familyModel(hardware::FamilyKey::classCompliant);
    const hardware::FamilyIdentity& identity = hardware::familyIdentity(hardware::FamilyKey::classCompliant);
    bind(hardwareId(identity.idVendor, identity.idProduct));
    mDevice = plug(mFamily.device);
    ASSERT_EQ(manager().state(mDevice), pnp::DeviceState::started) << log();
    for (PDEVICE_OBJECT child : manager().childrenOf(mDevice)) {
      if (manager().serviceOf(child) == kTarvwdm) {
        mAudioChild = child;
      }
    }
    ASSERT_NE(mAudioChild, nullptr) << log();
    ASSERT_EQ(manager().state(mAudioChild), pnp::DeviceState::started) << log();
  }

  void TearDown() override {
    if (physicalDevice() != nullptr) {
      unplug();
    }
    EXPECT_FALSE(manager().isLoaded(kTarvwdm)) << "unloaded with its device";
    SystemMachine::TearDown();
  }

  // Runs body in a thread of the sound service's process.
  void inService(const std::function<void(ks::SoundService&)>& body) {
    testkit::runIn(mService, [&] {
      ks::SoundService service;
      body(service);
    });
  }

  // Stereo 24-bit frames of a pattern without a repeat shorter than 251 bytes.
  static std::vector<BYTE> testSignal(std::size_t frames) {
    std::vector<BYTE> audio(frames * 6);
    for (std::size_t i = 0; i < audio.size(); ++i) {
      audio[i] = static_cast<BYTE>(1 + i % 251);
    }
    return audio;
  }

  // The 24-bit signal as the device's 16-bit samples come out of its OUT packets: found, in order, for at least
  // half of its length.
  static void expectReceived(const hardware::IsoStreams& streams, UCHAR out, const std::vector<BYTE>& audio) {
    std::vector<ULONG> expected;
    for (std::size_t at = 0; at + 3 <= audio.size(); at += 3) {
      expected.push_back(static_cast<ULONG>(audio[at + 2]) << 24 | static_cast<ULONG>(audio[at + 1]) << 16);
    }
    const std::vector<ULONG> received = streams.receivedSamples(out);
    const auto first = std::search(received.begin(), received.end(), expected.begin(), expected.begin() + 8);
    ASSERT_NE(first, received.end()) << "the signal never reached the device";
    const std::size_t compared = std::min<std::size_t>(expected.size(), received.end() - first);
    EXPECT_GT(compared, expected.size() / 2);
    EXPECT_TRUE(std::equal(expected.begin(), expected.begin() + compared, first)) << "bit-exact";
  }

  hardware::FamilyModel mFamily;
  PDEVICE_OBJECT mDevice = nullptr;
  PDEVICE_OBJECT mAudioChild = nullptr;
  std::shared_ptr<machine::Process> mService = machine::Process::create();
};

}  // namespace systest

// The end of a configuration: the streaming set-up, the MIDI pipe map and the "started" notice to the MIDI client,
// none of them for a configuration that only serves a descriptor update.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "FamilyStackFixture.h"
#include "engine/KernelDeviceLink.h"
#include "engine/VLDevice.h"
#include "frame/VLKernelDevice.h"
#include "records/MidiRegistrationRecord.h"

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

}  // namespace
}  // namespace frametest

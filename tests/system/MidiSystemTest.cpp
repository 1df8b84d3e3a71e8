// tarvmidi on tarvusb's MIDI child, loaded by the plug and play manager, driven by the system MIDI service.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "SystemDevices.h"
#include "SystemMachine.h"
#include "ks/KsGuids.h"
#include "ks/MidiService.h"
#include "nt/DeviceInstances.h"

namespace systest {
namespace {

// Plugs a simulated composite device so that the manager loads the MIDI driver on one of its
// interfaces, then opens that driver's filter through the MIDI service and checks what it offers
// and what is left after a removal. The driver is installed and both hardware ids are bound before
// the plug, because the plug is what brings the drivers in. A test opens the service first and
// asks it for pins afterwards. Teardown releases pins and service before it expects both drivers
// to be unloaded.
constexpr char kTarvmidi[] = "tarvmidi";
constexpr ULONG kRenderPin = 0;
constexpr ULONG kCapturePin = 4;

// The enabled interfaces of the MIDI filter in each of its categories.
std::vector<std::size_t> midiFilterInterfaces() {
  std::vector<std::size_t> counts;
  for (const GUID& category : {KSCATEGORY_AUDIO, KSCATEGORY_RENDER, KSCATEGORY_CAPTURE}) {
    const std::vector<std::u16string> paths = nt::enabledDeviceInterfaces(category);
    // Other filters can share these categories, so only paths ending in this filter's name count;
    // the result keeps the category order, {1, 1, 1} while the filter is enabled in each.
    counts.push_back(std::count_if(paths.begin(), paths.end(),
                                   [](const std::u16string& path) { return path.ends_with(u"\\TARVIKMIDI"); }));
  }
  return counts;
}

class MidiSystemTest : public SystemMachine {
 protected:
  void SetUp() override {
    SystemMachine::SetUp();
    manager().installDriver(kTarvmidi, TARVMIDI_IMAGE);
    bind(u"USB\\VID_1235&PID_8211");
    bind(u"USB\\VID_1235&PID_8211&MI_03", kTarvmidi);
    mDevice = plug(audioAndMidiInterfaces());
    ASSERT_EQ(manager().state(mDevice), pnp::DeviceState::started) << log();
    ASSERT_TRUE(manager().isLoaded(kTarvmidi)) << log();
  }

  void TearDown() override {
    mPins.clear();
    mService.close();
    // A test may have unplugged the device already, in which case there is nothing left to remove.
    if (physicalDevice() != nullptr) {
      unplug();
    }
    // A filter held after the removal kept its driver; letting go of it unloads the drivers.
    manager().waitForIdle();

    EXPECT_FALSE(manager().isLoaded(kTarvmidi)) << log();
    EXPECT_FALSE(manager().isLoaded(kTarvusb)) << log();
    SystemMachine::TearDown();
  }

  // The fixture keeps ownership: the returned pointer survives further openings, since growing the
  // vector moves only the owners, but dangles once mPins is cleared. It is null if the opening
  // failed, so callers check it before use.
  ks::MidiServicePin* openRunning(ULONG pin) {
    NTSTATUS status = STATUS_UNSUCCESSFUL;
    std::unique_ptr<ks::MidiServicePin> opened = mService.openPin(pin, &status);
    EXPECT_EQ(status, STATUS_SUCCESS);
    if (opened == nullptr) {
      return nullptr;
    }
    EXPECT_EQ(opened->setState(KSSTATE_RUN), STATUS_SUCCESS);
    mPins.push_back(std::move(opened));
    return mPins.back().get();
  }

  PDEVICE_OBJECT mDevice = nullptr;
  ks::MidiService mService;
  std::vector<std::unique_ptr<ks::MidiServicePin>> mPins;
};

TEST_F(MidiSystemTest, LoadsOnTheMidiChildAndOffersItsFilter) {
  EXPECT_TRUE(machine::LogSink::instance().contains("LOAD DriverEntry (MIDI) 2.9.93.1")) << log();
  ASSERT_TRUE(mService.open(u"TARVIKMIDI"));
  const PCFILTER_DESCRIPTOR* filter = mService.description();
  ASSERT_NE(filter, nullptr);
  EXPECT_EQ(filter->PinCount, 5u);
  EXPECT_EQ(midiFilterInterfaces(), (std::vector<std::size_t>{1, 1, 1})) << "one interface per category";
}

TEST_F(MidiSystemTest, RemovalWhileStreamsRun) {
  ASSERT_TRUE(mService.open(u"TARVIKMIDI"));
  ks::MidiServicePin* render = openRunning(kRenderPin);
  ks::MidiServicePin* capture = openRunning(kCapturePin);
  ASSERT_NE(render, nullptr);
  ASSERT_NE(capture, nullptr);
  const UCHAR note[] = {0x90, 0x3C, 0x7F};
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(render->send(note, 3), STATUS_SUCCESS);
  }
  sleepMs(50);
  unplug();
  sleepMs(50);
  // The pins outlive the device up to here, so the removal meets both still running; the events
  // are counted only after they close.
  mPins.clear();
  EXPECT_EQ(mService.outstandingEvents(), 0u);
  EXPECT_EQ(midiFilterInterfaces(), (std::vector<std::size_t>{0, 0, 0})) << "gone with the device";
}

}  // namespace
}  // namespace systest

// tarvmidi loaded on a test MIDI child and started, with the system MIDI service holding its filter: the
// smallest machine on which the adapter, its miniport and its streams run as they do on tarvusb's child.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "TestMidiChild.h"
#include "ks/MidiService.h"
#include "nt/DriverLoader.h"
#include "testing/OriginatorIrp.h"
#include "testing/VirtualTime.h"

extern "C" NTSTATUS DriverEntry(PDRIVER_OBJECT driverObject, PUNICODE_STRING registryPath);

namespace miditest {

class MidiAdapterFixture : public testkit::VirtualTimeTest {
 protected:
  static constexpr ULONG kRenderPin = 0;
  static constexpr ULONG kCapturePin = 4;

  void SetUp() override;
  void TearDown() override;

  // Sends a plug and play request to the adapter's device; its status.
  NTSTATUS pnp(UCHAR minor);
  // Removes the adapter's device (the child then detaches it, as tarvusb does).
  void remove();
  // An open pin, closed at tear-down.
  ks::MidiServicePin* openPin(ULONG pin);
  ks::MidiServicePin* openRunning(ULONG pin);
  // Lets virtual time pass (timers, DPCs, services) on this thread.
  static void sleepMs(LONGLONG ms);
  // Waits until the pin has received count events or a second passes.
  static std::vector<ks::MidiServicePin::Received> waitReceived(ks::MidiServicePin* pin, std::size_t count);
  void closePins();

  TestMidiChild mChild;
  std::unique_ptr<nt::LoadedDriver> mDriver;
  PDEVICE_OBJECT mAdapterDevice = nullptr;
  ks::MidiService mService;
  std::vector<std::unique_ptr<ks::MidiServicePin>> mPins;
};

}  // namespace miditest

// The system MIDI service: finds a DirectMusic filter among the registered ones, reads its description and opens
// its pins with the fixed format of each pin's first range, with an event allocator and a master clock of its own.
// While it holds the filter it holds the filter's device, as an open file would, so its driver stays loaded until
// the pins are closed. Runs at PASSIVE_LEVEL on a machine thread.
#pragma once

#include <memory>
#include <string>

#include "ks/MidiServicePin.h"

namespace ks {

class DmusAllocator;
class DmusMasterClock;

class MidiService {
 public:
  MidiService() = default;
  MidiService(const MidiService&) = delete;
  MidiService& operator=(const MidiService&) = delete;
  ~MidiService() { close(); }

  // The filter named name (of the adapter device given, when one is); false when no DirectMusic filter has that name.
  bool open(std::u16string_view name, PDEVICE_OBJECT adapter = nullptr);
  // Lets go of the filter; its pins must be closed first.
  void close();

  const PCFILTER_DESCRIPTOR* description();
  // A stream on pin: capture for a pin whose data flows out, else render. Null with the status on failure.
  std::unique_ptr<MidiServicePin> openPin(ULONG pin, NTSTATUS* status = nullptr);
  // A stream of the type given, whatever the pin's data flow.
  std::unique_ptr<MidiServicePin> openPinAs(ULONG pin, DMUS_STREAM_TYPE type, NTSTATUS* status = nullptr);
  // Events of the service's allocator not given back yet.
  ULONG outstandingEvents();

 private:
  IUnknown* mPort = nullptr;
  IMidiPins* mPins = nullptr;
  PDEVICE_OBJECT mDevice = nullptr;  // referenced
  DmusAllocator* mAllocator = nullptr;
  DmusMasterClock* mClock = nullptr;
};

}  // namespace ks

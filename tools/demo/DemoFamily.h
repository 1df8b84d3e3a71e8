// The device families the demo can plug, each with its output looped back to its input: how the family's device
// model streams, what the family offers and which deliverables it reaches.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "hardware/FamilyKey.h"
#include "hardware/FamilyModel.h"
#include "hardware/IsoStreams.h"

namespace demo {

enum class Transport {
  isochronous,
  headeredIsochronous,
  bulk,
  headeredInterrupt,
  classInterrupt,
  isochronousOutInterruptIn,  // isochronous output, bit-sliced input blocks over an interrupt endpoint
};

struct DemoFamily {
  std::string_view key;  // --device's value
  hardware::FamilyKey family;
  std::string_view what;
  Transport transport;
  ULONG sampleBytes;  // of a sample on the wire (the signal's resolution), for an isochronous transport; else 0
  bool wdm;           // tarvwdm loads on its audio child
  bool midi;          // tarvmidi loads on its MIDI child, its MIDI OUT cabled to its MIDI IN
  // Output channels stored in the unit's settings before it is plugged, as its user set them up; 0 keeps the
  // family's stored default (Spanholt generation 1 stores none: its stream has no output until set).
  ULONG storedOutputs = 0;
  // The first channels that come back in loopback, 0: all. The others' input is muted by the driver (a digital
  // input pair while no digital source is locked).
  ULONG returnedChannels = 0;
};

std::span<const DemoFamily> demoFamilies();
// The family of that key; null when there is none.
const DemoFamily* findFamily(std::string_view key);
// The keys of every family, comma-separated.
std::string familyKeys();
// The rates the family's device model offers.
std::vector<ULONG> familyRates(const DemoFamily& family);
std::string_view transportName(Transport transport);

// The family's device models with their output looped back to their input, at rate (0: the driver's choice).
class LoopbackRig {
 public:
  LoopbackRig(const DemoFamily& family, ULONG rate);
  ~LoopbackRig();
  LoopbackRig(const LoopbackRig&) = delete;
  LoopbackRig& operator=(const LoopbackRig&) = delete;

  const hardware::FamilyModel& model() const { return mModel; }

  // What the isochronous device model counted on its audio endpoints since the last clear; none for the other
  // transports, whose models count nothing of the kind.
  struct Counts {
    bool counted = false;
    hardware::IsoTotals in;
    hardware::IsoTotals out;
  };
  Counts counts() const;
  void clearCounts();

 private:
  hardware::FamilyModel mModel;
  std::shared_ptr<hardware::IsoStreams> mIso;
  std::shared_ptr<void> mStreams;  // the bulk or interrupt streaming models
  std::shared_ptr<void> mMidiCable;
};

}  // namespace demo

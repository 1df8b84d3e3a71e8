// The system MIDI service as a client of the device with its MIDI cable: in a process of its own it opens tarvmidi's
// filter, runs its render and capture pins, and sends a round of messages (notes, running status, a SysEx message
// of several USB-MIDI packets, a program change), each one waiting for its return through the device before the
// next, until the time is up.
#pragma once

#include <cstdint>
#include <string>

#include "ClientProcess.h"

namespace asiodemo {

struct MidiReport {
  std::string failure;  // the step that failed; empty when the service sent and received
  std::uint64_t sent = 0;
  std::uint64_t exact = 0;  // came back bit-exact, running status made explicit
  std::uint64_t wrong = 0;  // came back other than sent
  std::uint64_t lost = 0;   // did not come back within the wait
  double shortestMs = 0;    // round trip of the messages that came back
  double longestMs = 0;
  double meanMs = 0;
};

class MidiRoundTrip {
 public:
  // Sends for ms after waiting leadMs.
  MidiRoundTrip(std::int64_t ms, std::int64_t leadMs);
  ~MidiRoundTrip();
  MidiRoundTrip(const MidiRoundTrip&) = delete;
  MidiRoundTrip& operator=(const MidiRoundTrip&) = delete;

  bool start();
  const MidiReport& finish();

 private:
  void run();

  std::int64_t mMs;
  std::int64_t mLeadMs;
  MidiReport mReport;
  ClientProcess mClient;
};

}  // namespace asiodemo

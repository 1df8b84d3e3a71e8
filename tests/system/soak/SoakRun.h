// The soak: on one machine in virtual time, two devices of different families stream at once to a stream host
// each, two ASIO hosts stream through tarvasi_x64 to the device it chose, and the system sound service to one of
// tarvwdm's filters (each in a process of its own), while every few simulated seconds a generator seeded with the
// run's seed picks a change: another sample rate, another buffer size, a host leaving and coming back, an ASIO host
// stopping and starting, a device unplugged and plugged back, the machine sleeping and waking. Every input frame a
// host reads and every frame the sound service captures carries the keyed signal and is checked; the system MIDI
// service and a ZV device exchange keyed notes through tarvmidi all along (MidiSession.h), each one checked; at
// the end no handle or locked page may be left, and unloading the drivers finds no memory or work left. The same seed
// replays the same changes at the same machine times; under the serial schedule it replays the same run.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/WinTypes.h"

namespace soak {

struct SoakOptions {
  std::uint64_t seed = 1;
  LONGLONG simulatedMs = 60'000;
  LONGLONG changeMinMs = 2'000;  // between two changes
  LONGLONG changeMaxMs = 5'000;
  bool changes = true;  // false: the configuration streams without a change
  bool faults = false;  // the generator also commits faults (SoakFaults.h)
  // One machine thread at a time, the next drawn from the seed: the run replays exactly from its seed. Off, the
  // threads run freely (faster); the seed then replays the same changes, not the same interleaving.
  bool serialSchedule = true;
  // Told of each change as it is made; may be empty.
  std::function<void(const std::string&)> note;
};

struct SoakReport {
  std::uint64_t seed = 0;
  LONGLONG requestedMs = 0;
  bool serialSchedule = true;
  bool faults = false;
  LONGLONG simulatedMs = 0;
  std::vector<std::string> changes;
  std::vector<std::string> failures;
  std::uint64_t framesChecked = 0;
  std::uint64_t framesHeard = 0;         // of them, frames that carried the reading host's own signal
  std::uint64_t soundFramesChecked = 0;  // captured by the sound service
  std::uint64_t soundFramesHeard = 0;
  std::uint64_t faultsLetThrough = 0;  // stream faults seen while a committed fault lasted
  std::uint32_t stretches = 0;
  std::uint32_t restarts = 0;
  std::uint64_t asioFramesChecked = 0;  // input frames the two ASIO hosts read in their buffer switches
  std::uint64_t asioFramesHeard = 0;
  std::uint32_t asioStretches = 0;
  std::uint32_t asioResets = 0;     // resets the driver asked the ASIO hosts for
  std::uint64_t midiSent = 0;       // keyed note-ons the MIDI service sent through tarvmidi to the ZV device
  std::uint64_t midiDelivered = 0;  // of them, those that reached the device in order
  std::uint64_t midiReturned = 0;   // keyed note-ons the device sent back that reached the service in order
  std::uint32_t midiSessions = 0;

  bool passed() const { return failures.empty(); }
};

// Runs in virtual time (the caller's clock mode), from a machine thread.
SoakReport runSoak(const SoakOptions& options);

// The line that names a run's seed and how to replay it.
std::string replayLine(const SoakReport& report, const char* program);

}  // namespace soak

// What the drivers' own log says about a stream's losses: the lines tarvusb and tarvasi_x64 print for packets that
// missed or broke, for renewals that came too late, restarts and ASIO switches that waited in vain, tallied from the
// machine's log.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace asiodemo {

struct DriverLogTally {
  std::uint64_t outputPacketErrors = 0;  // "IsocOut packet ... error" lines, or the driver's "so far" count when larger
  std::uint64_t inputRepairs = 0;        // input packets whose frame count broke the pattern, repaired with silence
  std::uint64_t inputRepairedFrames = 0;  // the silent frames those repairs filled in
  std::uint64_t lateRenewals = 0;         // "to late" renewal lines
  std::uint64_t lateLostFrames = 0;       // their lostFrames
  std::uint64_t restarts = 0;             // "STOPPING due to" lines
  std::uint64_t noFreeBlock = 0;          // "no free-irp found" lines
  std::uint64_t outputReadyTimeouts = 0;  // ASIO switches whose output-ready wait timed out
  std::uint64_t readFailures = 0;         // "Isoc Read Completion Unsuccess" lines
  std::uint64_t refusedOutput = 0;        // output requests the USB stack refused

  // Tallies the pieces [from, to) of the machine's log (a stream's lines from its start up to its stop).
  static DriverLogTally fromMachineLog(std::size_t from, std::size_t to);
  // Every count above 0, as "name count" pairs; "none" when all are 0.
  std::string describe() const;
  std::uint64_t lossReports() const;
};

}  // namespace asiodemo

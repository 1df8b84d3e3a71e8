// The packets one isochronous endpoint of a simulated device exchanged, for tests to read back: the latest
// ones in full (bounded), and totals since the log was cleared.
#pragma once

#include <deque>
#include <vector>

#include "hardware/EndpointSource.h"

namespace hardware {

struct IsoPacketRecord {
  ULONG frame = 0;
  UCHAR microframe = 0;
  EndpointOutcome outcome = EndpointOutcome::done;
  ULONG frames = 0;  // audio frames the packet carried; 0 for feedback and keep-alive packets
  std::vector<BYTE> bytes;
};

struct IsoTotals {
  ULONG64 packets = 0;
  ULONG64 frames = 0;
  ULONG64 bytes = 0;
  // Slots of the endpoint that passed between two of its packets with no packet exchanged (no request covered
  // them, or their packets came too late for the bus), the runs of them, and the audio frames the device clock
  // counted in them: on IN the device's frames that were lost, on OUT the frames it played as silence.
  ULONG64 missedPackets = 0;
  ULONG64 missedRuns = 0;
  ULONG64 missedFrames = 0;
};

class IsoPacketLog {
 public:
  static constexpr SIZE_T kDefaultCapacity = 16384;

  void add(IsoPacketRecord record);
  // Counts a run of slots without packets that carried frames audio frames.
  void addMissed(ULONG64 packets, ULONG64 frames);
  // Keeps the latest capacity packets (at least 1).
  void setCapacity(SIZE_T capacity);
  std::vector<IsoPacketRecord> packets() const { return {mPackets.begin(), mPackets.end()}; }
  const IsoTotals& totals() const { return mTotals; }
  void clear();

 private:
  SIZE_T mCapacity = kDefaultCapacity;
  std::deque<IsoPacketRecord> mPackets;
  IsoTotals mTotals;
};

}  // namespace hardware

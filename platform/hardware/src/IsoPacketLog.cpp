/*
 * Keeps the newest packets up to a capacity, while the running totals also count the packets
 * already dropped.
 */
#include "hardware/IsoPacketLog.h"

#include <algorithm>
#include <utility>

namespace hardware {

void IsoPacketLog::add(IsoPacketRecord record) {
  ++mTotals.packets;
  mTotals.frames += record.frames;
  mTotals.bytes += record.bytes.size();
  mPackets.push_back(std::move(record));
  while (mPackets.size() > mCapacity) {
    mPackets.pop_front();
  }
}

void IsoPacketLog::addMissed(ULONG64 packets, ULONG64 frames) {
  mTotals.missedPackets += packets;
  // A whole gap counts as one run, however many packets it held; a gap of 0 packets adds none.
  mTotals.missedRuns += packets > 0 ? 1 : 0;
  mTotals.missedFrames += frames;
}

void IsoPacketLog::setCapacity(SIZE_T capacity) {
  mCapacity = std::max<SIZE_T>(capacity, 1);
  while (mPackets.size() > mCapacity) {
    mPackets.pop_front();
  }
}

void IsoPacketLog::clear() {
  mPackets.clear();
  mTotals = {};
}

}  // namespace hardware

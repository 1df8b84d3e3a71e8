/*
 * Keeps faults ordered by endpoint address, slot and arrival, and hands out those due when a
 * transaction reaches their slot. A fault for several packets is queued again for the next slot
 * with one packet less, while one whose slot was passed over moves to the missed list.
 */
#include "hardware/IsoFaultQueue.h"

namespace hardware {

void IsoFaultQueue::add(const IsoFault& fault) {
  if (fault.packets == 0) {
    return;
  }
  mQueued.emplace(std::tuple{fault.address, fault.slot(), mArrivals++}, fault);
}

std::vector<IsoFault> IsoFaultQueue::take(UCHAR address, ULONG64 slot, ULONG slotLength) {
  std::vector<IsoFault> due;
  std::vector<IsoFault> following;
  auto at = mQueued.lower_bound(std::tuple{address, ULONG64{0}, ULONG64{0}});
  while (at != mQueued.end() && std::get<0>(at->first) == address && std::get<1>(at->first) <= slot) {
    IsoFault& fault = at->second;
    if (std::get<1>(at->first) < slot) {
      mMissed.push_back(fault);
    } else {
      mApplied.push_back({fault, static_cast<ULONG>(slot / 8), static_cast<UCHAR>(slot % 8)});
      due.push_back(fault);
      if (fault.packets > 1) {
        IsoFault next = fault;
        // A slot length of 0 counts as 8: from slot 80 the next one is 88, which is frame 11,
        // microframe 0.
        const ULONG64 nextSlot = slot + (slotLength == 0 ? 8 : slotLength);
        next.frame = static_cast<ULONG>(nextSlot / 8);
        next.microframe = static_cast<UCHAR>(nextSlot % 8);
        --next.packets;
        following.push_back(next);
      }
    }
    at = mQueued.erase(at);
  }
  for (const IsoFault& fault : following) {
    add(fault);
  }
  return due;
}

void IsoFaultQueue::clear() {
  mQueued.clear();
  mApplied.clear();
  mMissed.clear();
}

}  // namespace hardware

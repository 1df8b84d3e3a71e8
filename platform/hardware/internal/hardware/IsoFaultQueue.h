// The device faults queued for the isochronous endpoints, by (micro)frame. A fault meets the packet of its
// endpoint at its slot once; a fault of several packets moves on to the endpoint's next slot after each one.
// A fault whose slot passes without a packet of its endpoint there is missed.
#pragma once

#include <map>
#include <tuple>
#include <vector>

#include "hardware/IsoFault.h"

namespace hardware {

class IsoFaultQueue {
 public:
  void add(const IsoFault& fault);
  // The faults of address at slot, oldest first; slotLength is the endpoint's distance to its next slot.
  std::vector<IsoFault> take(UCHAR address, ULONG64 slot, ULONG slotLength);

  const std::vector<AppliedIsoFault>& applied() const { return mApplied; }
  const std::vector<IsoFault>& missed() const { return mMissed; }
  SIZE_T pending() const { return mQueued.size(); }
  void clear();

 private:
  // By address, slot and arrival, so the faults of one slot keep their order.
  std::map<std::tuple<UCHAR, ULONG64, ULONG64>, IsoFault> mQueued;
  ULONG64 mArrivals = 0;
  std::vector<AppliedIsoFault> mApplied;
  std::vector<IsoFault> mMissed;
};

}  // namespace hardware

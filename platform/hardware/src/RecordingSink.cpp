/*
 * Answers OUT transactions with the planned outcomes first, one for each, and after that records
 * the packets and accepts all their bytes. A packet met by a planned outcome is not recorded, even
 * if that outcome is done.
 */
#include "hardware/RecordingSink.h"

namespace hardware {

void RecordingSink::plan(EndpointOutcome outcome) {
  std::lock_guard lock(mLock);
  mPlanned.push_back(outcome);
}

std::vector<RecordingSink::Packet> RecordingSink::packets() const {
  std::lock_guard lock(mLock);
  return mPackets;
}

EndpointResult RecordingSink::consume(const EndpointTransaction& transaction, std::span<const BYTE> data) {
  std::lock_guard lock(mLock);
  if (!mPlanned.empty()) {
    const EndpointResult result{mPlanned.front(), 0};
    mPlanned.pop_front();
    return result;
  }
  mPackets.push_back({transaction, std::vector<BYTE>(data.begin(), data.end())});
  return EndpointResult::done(data.size());
}

}  // namespace hardware

/*
 * Keeps the faults planned for coming transfers and hands out at most one per request. The
 * planning methods append entries; takeControl and takeEndpoint give their match to take, which
 * tries the entries in the order they were planned. Entries and random draws share one lock.
 */
#include "usb/FaultPlan.h"

#include <utility>

namespace usb {

void FaultPlan::onControl(const hardware::ControlMatch& match, Fault fault) {
  std::lock_guard lock(mLock);
  mEntries.push_back({Target::control, match, 0, fault});
}

void FaultPlan::onEndpoint(UCHAR address, Fault fault) {
  std::lock_guard lock(mLock);
  mEntries.push_back({Target::endpoint, std::nullopt, address, fault});
}

void FaultPlan::onEveryControl(Fault fault) {
  std::lock_guard lock(mLock);
  mEntries.push_back({Target::everyControl, std::nullopt, 0, fault});
}

void FaultPlan::onEveryEndpoint(Fault fault) {
  std::lock_guard lock(mLock);
  mEntries.push_back({Target::everyEndpoint, std::nullopt, 0, fault});
}

void FaultPlan::seed(std::uint64_t seed) {
  std::lock_guard lock(mLock);
  mDraws.seed(seed);
}

void FaultPlan::clear() {
  std::lock_guard lock(mLock);
  mEntries.clear();
}

std::optional<Fault> FaultPlan::takeControl(const USB_DEFAULT_PIPE_SETUP_PACKET& setup) {
  return take([&](const Entry& entry) {
    // The target is tested first because entry.control is empty for the other targets.
    return entry.target == Target::everyControl || (entry.target == Target::control && entry.control->matches(setup));
  });
}

std::optional<Fault> FaultPlan::takeEndpoint(UCHAR address) {
  return take([&](const Entry& entry) {
    return entry.target == Target::everyEndpoint || (entry.target == Target::endpoint && entry.address == address);
  });
}

template <typename Matches>
std::optional<Fault> FaultPlan::take(Matches matches) {
  std::lock_guard lock(mLock);
  for (auto entry = mEntries.begin(); entry != mEntries.end(); ++entry) {
    if (!matches(*entry)) {
      continue;
    }
    // A chance of half kCertain fires about every second time. A lost draw uses up none of the
    // entry's times and lets later entries try; certain entries draw nothing.
    if (entry->fault.chancePerMillion < Fault::kCertain &&
        mDraws() % Fault::kCertain >= entry->fault.chancePerMillion) {
      continue;
    }
    // Copied before the erase below destroys the entry.
    const Fault fault = entry->fault;
    if (entry->fault.times != Fault::kEveryTransfer && --entry->fault.times == 0) {
      mEntries.erase(entry);
    }
    return fault;
  }
  return std::nullopt;
}

}  // namespace usb

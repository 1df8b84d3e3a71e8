#include "usb/FaultPlan.h"

#include <utility>

namespace usb {

void FaultPlan::onControl(const hardware::ControlMatch& match, Fault fault) {
  std::lock_guard lock(mLock);
  mEntries.push_back({match, 0, fault});
}

void FaultPlan::onEndpoint(UCHAR address, Fault fault) {
  std::lock_guard lock(mLock);
  mEntries.push_back({std::nullopt, address, fault});
}

void FaultPlan::clear() {
  std::lock_guard lock(mLock);
  mEntries.clear();
}

std::optional<Fault> FaultPlan::takeControl(const USB_DEFAULT_PIPE_SETUP_PACKET& setup) {
  return take([&](const Entry& entry) { return entry.control && entry.control->matches(setup); });
}

std::optional<Fault> FaultPlan::takeEndpoint(UCHAR address) {
  return take([&](const Entry& entry) { return !entry.control && entry.address == address; });
}

template <typename Matches>
std::optional<Fault> FaultPlan::take(Matches matches) {
  std::lock_guard lock(mLock);
  for (auto entry = mEntries.begin(); entry != mEntries.end(); ++entry) {
    if (!matches(*entry)) {
      continue;
    }
    const Fault fault = entry->fault;
    if (entry->fault.times != Fault::kEveryTransfer && --entry->fault.times == 0) {
      mEntries.erase(entry);
    }
    return fault;
  }
  return std::nullopt;
}

}  // namespace usb

/*
 * Builds the set of quirks and limits of one USB device from its vendor, product and release
 * numbers. The constructor gathers what the rule table says, and setType or setTypeFrom then adds
 * what depends on the speed. setChannelLimits reads that speed, so it must come after them.
 */
#include "devices/DeviceCapabilities.h"

#include <algorithm>
#include <cstring>

#include "devices/CapabilityLists.h"
#include "records/DeviceDescriptorRecord.h"

using namespace CapabilityLists;

DeviceCapabilities::DeviceCapabilities(std::uint16_t vendor, std::uint16_t product, std::uint16_t release) {
  clear();
  mIdentity.set(vendor, product, release);
  if (mIdentity.isVostrelSpanholt1()) {
    mSpanholtGeneration = 1;
  } else if (mIdentity.isVostrelSpanholt2()) {
    mSpanholtGeneration = 2;
  }
  // Every matching rule applies, in table order: flags add up and are not cleared again, while a
  // later nonzero delay or codec count replaces an earlier one.
  for (const CapabilityRule& rule : kRules) {
    if (!isListed(rule.devices, mIdentity)) {
      continue;
    }
    if (rule.flags & kSetPanelFlags) {
      mPanelFlag0 = 1;
      mPanelFlag1 = 1;
    }
    mSupports192k |= (rule.flags & kSetSupports192k) ? 1 : 0;
    mNeedsHighSpeed |= (rule.flags & kSetNeedsHighSpeed) ? 1 : 0;
    mHideMidi |= (rule.flags & kSetHideMidi) ? 1 : 0;
    mNoClockSettings |= (rule.flags & kSetNoClockSettings) ? 1 : 0;
    mBulkQuirk |= (rule.flags & kSetBulkQuirk) ? 1 : 0;
    if (rule.configDelayOnceMs != 0) {
      mConfigDelayOnceMs = rule.configDelayOnceMs;
    }
    if (rule.codecCount != 0) {
      mCodecCount = rule.codecCount;
    }
  }
}

void DeviceCapabilities::clear() {
  // Zeroes the identity too, so the constructor sets it only afterwards. Members must be valid as
  // all zero bytes.
  std::memset(static_cast<void*>(this), 0, sizeof *this);
}

void DeviceCapabilities::setType(std::uint8_t superSpeedEp0) {
  mHighSpeed = 1;
  mSuperSpeedEp0 = superSpeedEp0;
  if (isListed(kClock41, mIdentity)) {
    mClockSourceId = kClockId41;
  }
  // Checked second, so this id wins for a device on both lists.
  if (isListed(kClock40, mIdentity)) {
    mClockSourceId = kClockId40;
  }
}

void DeviceCapabilities::setTypeFrom(const DeviceDescriptorRecord& descriptor) {
  setType(descriptor.bMaxPacketSize0 == kSuperSpeedPacketSize0 ? 1 : 0);
}

void DeviceCapabilities::setChannelLimits(std::int32_t a, std::int32_t b) {
  mLimitA = std::min(a, kMaxLimitA);
  mLimitB = std::min(b, kMaxLimitB);
  // Overrides the caller's limits, even upward, but the full-speed cap below still applies.
  if (isListed(kFourChannelLimits, mIdentity)) {
    mLimitA = kFourChannels;
    mLimitB = kFourChannels;
  }
  if (mHighSpeed == 0) {
    mLimitA = std::min(mLimitA, kFullSpeedLimit);
    mLimitB = std::min(mLimitB, kFullSpeedLimit);
  }
}

bool DeviceCapabilities::matches(std::uint16_t vendor, std::uint16_t product, std::int16_t release) const {
  return mIdentity.isDevice(vendor, product, static_cast<std::uint16_t>(release));
}

bool DeviceCapabilities::isTrellisCompatible() const {
  return mIdentity.isTrellisCompatible();
}

std::uint8_t DeviceCapabilities::isVarnelBulkDevice() const {
  // Gives 0 until setType has run, because the high-speed flag itself is the result for a listed
  // device.
  return mIdentity.relaxedEndpointCheck(mHighSpeed);
}

bool DeviceCapabilities::panelFlag(std::uint32_t index, std::uint8_t& flag) const {
  const std::uint8_t flags[] = {mPanelFlag0, mPanelFlag1, mPanelFlag2};
  // On failure flag keeps its old value.
  if (index >= std::size(flags)) {
    return false;
  }
  flag = flags[index];
  return true;
}

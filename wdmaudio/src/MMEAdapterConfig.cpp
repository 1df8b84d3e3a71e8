// The adapter's configuration words: the device's, the stored (wanted) ones, and the block size and render offset
// that follow the rate.
#include <cstring>

#include "nt/DbgPrint.h"
#include "platform/Interlocked.h"
#include "wdmaudio/ChannelOverrides.h"
#include "wdmaudio/MMEAdapter.h"
#include "wdmaudio/MMEWave.h"

namespace {

constexpr std::uint32_t kConfigBytes = MMEAdapter::kConfigWords * sizeof(std::uint32_t);
// The settings are copied and compared as plain words, so a change in the size of ChannelSettings
// has to stop the build.
static_assert(kConfigBytes == sizeof(ChannelSettings));

struct RateStep {
  std::uint32_t fromRate;
  std::uint32_t blockFrames;
  std::uint32_t renderOffset;
};

// Searched from the top, so the rates must descend, and the 0 row catches the rest: 96000 gives
// blocks of 512 with an offset of 4000, 48000 gives 256 and 2000.
constexpr RateStep kRateSteps[] = {{176400, 1024, 8000}, {88200, 512, 4000}, {0, 256, 2000}};

}  // namespace

// Without device settings the words are zeroed and the result is false.
bool MMEAdapter::getDeviceConfig(std::uint32_t* words) const {
  const auto* settings = static_cast<const DeviceSettings*>(mRecord.mpDeviceSettings);
  if (settings == nullptr) {
    std::memset(words, 0, kConfigBytes);
    return false;
  }
  std::memcpy(words, &settings->mChannels, kConfigBytes);
  return true;
}

std::uint32_t MMEAdapter::getDeviceRate() const {
  const auto* settings = static_cast<const DeviceSettings*>(mRecord.mpDeviceSettings);
  return settings != nullptr ? settings->mChannels.mSampleRate : 0;
}

std::uint32_t MMEAdapter::getLockedRate() const {
  const auto* settings = static_cast<const DeviceSettings*>(mRecord.mpDeviceSettings);
  return settings != nullptr ? settings->mMode.mForcedRate : 0;
}

void MMEAdapter::getConfig(std::uint32_t* words) const {
  std::memcpy(words, mRecord.mConfiguration, kConfigBytes);
}

// The overrides go on again after each copy, because the device's own words replace the stored
// channel counts.
bool MMEAdapter::reloadConfig() {
  const bool present = getDeviceConfig(mRecord.mConfiguration);
  applyChannelOverrides(mRecord.mVendorId, mRecord.mProductId, mRecord.mConfiguration);
  return present;
}

// Stores the wanted words, with overrides applied, even when apply is false or the device is
// absent. The child is asked to change only if the result differs from what the device reports.
bool MMEAdapter::setConfig(const std::uint32_t* words, bool apply) {
  // memmove allows words to overlap the stored configuration.
  std::memmove(mRecord.mConfiguration, words, kConfigBytes);
  applyChannelOverrides(mRecord.mVendorId, mRecord.mProductId, mRecord.mConfiguration);
  if (!apply) {
    return true;
  }
  std::uint32_t device[kConfigWords];
  if (!getDeviceConfig(device)) {
    return false;
  }
  bool result = true;
  if (std::memcmp(device, mRecord.mConfiguration, kConfigBytes) != 0) {
    if (!callUSBDriver(MMEIOCode_ConfigChange)) {
      result = false;
    }
    // Runs after a refused change too: the rings are bound again and the stored words return to
    // what the device now reports.
    InterlockedExchange(&mRebindRings, 1);
    reloadConfig();
    publishRate();
  }
  return result;
}

// Does nothing without device settings or when the stored words already match the device's.
void MMEAdapter::pushConfigIfChanged() {
  std::uint32_t device[kConfigWords];
  if (!getDeviceConfig(device) || std::memcmp(device, mRecord.mConfiguration, kConfigBytes) == 0) {
    return;
  }
  std::uint32_t stored[kConfigWords];
  getConfig(stored);
  setConfig(stored, true);
}

void MMEAdapter::publishRate() {
  if (mpWave != nullptr && mRecord.mpDeviceSettings != nullptr) {
    mpWave->setCurrentRate(getDeviceRate());
  }
}

// The wave side hears of a rate only when it differs from the one it holds.
void MMEAdapter::onDeviceRateChanged() {
  if (mpWave != nullptr && mRecord.mpDeviceSettings != nullptr && getDeviceRate() != mpWave->currentRate()) {
    publishRate();
  }
}

// Stopping only records the state. The first start pushes the wanted configuration before
// attaching, then publishes the resulting rate, from which the block size and render offset are
// chosen; a repeated start only chooses those again.
void MMEAdapter::setWaveRunning(bool running) {
  DbgPrint("MMEAdapter(%p)::setWaveRunning(bool bWaveRunning)", static_cast<void*>(this));
  const bool changed = running != mWaveRunning;
  mWaveRunning = running;
  if (!running) {
    return;
  }
  if (changed) {
    applyChannelOverrides(mRecord.mVendorId, mRecord.mProductId, mRecord.mConfiguration);
    pushConfigIfChanged();
    InterlockedExchange(&mRebindRings, 1);
    callUSBDriver(MMEIOCode_AttachMME);
    publishRate();
  }
  // Without a wave miniport the rate counts as 0 and the last row applies.
  const std::uint32_t rate = mpWave != nullptr ? mpWave->currentRate() : 0;
  for (const RateStep& step : kRateSteps) {
    if (rate >= step.fromRate) {
      mBlockSize = step.blockFrames;
      mRenderOffset = step.renderOffset;
      return;
    }
  }
}

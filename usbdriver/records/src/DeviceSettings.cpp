/*
 * Holds the defaults and range rules of the device settings: the performance setters refuse an
 * out-of-range value, whereas the clamp functions pull it to the nearest bound.
 */
#include "records/DeviceSettings.h"

#include <algorithm>

void PerformanceMode::setDefaults() {
  mUsbLen = kDefaultUsbLen;
  mUsbNum = kDefaultUsbNum;
}

// Answers the length in force, so a refused value shows up as the old one.
std::uint32_t PerformanceMode::setUsbLen(std::uint32_t v) {
  if (v >= kMinUsbLen && v <= kMaxUsbLen) {
    mUsbLen = v;
  }
  return mUsbLen;
}

std::uint32_t PerformanceMode::setUsbNum(std::uint32_t v) {
  if (v >= kMinUsbNum && v <= kMaxUsbNum) {
    mUsbNum = v;
  }
  return mUsbNum;
}

void PerformanceMode::clamp() {
  mUsbNum = std::clamp(mUsbNum, kMinUsbNum, kMaxUsbNum);
  mUsbLen = std::clamp(mUsbLen, kMinUsbLen, kMaxUsbLen);
}

void BufferSizeSetting::setDefaults() {
  mDefBufferSize = kDefaultSize;
  mDefBufferSizeForce = 0;
}

void BufferSizeSetting::set(std::uint32_t size, std::uint32_t force) {
  mDefBufferSize = size;
  mDefBufferSizeForce = force != 0 ? 1 : 0;
}

std::uint32_t clampBufferSize(std::uint32_t size) {
  return std::clamp(size, BufferSizeSetting::kMinSize, BufferSizeSetting::kMaxSize);
}

void DeviceSettings::init() {
  mBufferSize.setDefaults();
  mPerformance.setDefaults();
  mChannels.setDefaults();
  mMode = ModeSettings();
}

// Channel and mode settings are not touched here.
void DeviceSettings::clamp() {
  mPerformance.clamp();
  mBufferSize.mDefBufferSize = clampBufferSize(mBufferSize.mDefBufferSize);
}

// In and out: pair returns with the clamped size and with force reduced to 0 or 1.
void DeviceSettings::setBufferSize(BufferSizeSetting& pair) {
  mBufferSize.set(clampBufferSize(pair.mDefBufferSize), pair.mDefBufferSizeForce);
  pair = mBufferSize;
}

/*
 * Keeps peak levels of the input and output channels and a double buffer of meter values from the
 * device. The scans raise the host peaks only while at least one attachment is counted, and a
 * read-out with a destination copies the peaks and restarts them from 0. Device values go into one
 * half of the buffer, chosen by mDeviceMeterIndex, while read-outs copy the other half; the
 * switch, the writes and that copy share one spin lock.
 */
#include "engine/LevelMeters.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <limits>

#include "devices/VostrelChannelMap.h"

namespace {

constexpr LONG kMaxCount = std::numeric_limits<LONG>::max();

// Spreads the peaks over the channel positions: an enabled position takes the next peak, a disabled one 0.
void spreadOverPositions(const PeakArray& peaks, const UCHAR (&enabled)[ChannelEnableFlags::kChannels],
                         std::int32_t* words) {
  // With positions 0 and 2 enabled and 1 disabled, peaks a and b land as a, 0, b.
  ULONG next = 0;
  for (ULONG c = 0; c < ChannelEnableFlags::kChannels; ++c) {
    words[c] = enabled[c] != 0 ? peaks[next++] : 0;
  }
}

}  // namespace

void LevelMeters::attachLevelInfoEx(LONG n) {
  if (n > 0) {
    const LONG count = mLevelInfoAttachCount;
    // The comparison is made by subtraction because count + n could overflow; the sum stops at the
    // maximum instead.
    mLevelInfoAttachCount = n > kMaxCount - count ? kMaxCount : count + n;
  }
}

void LevelMeters::detachLevelInfoEx(LONG n) {
  if (n > 0) {
    mLevelInfoAttachCount = std::max<LONG>(mLevelInfoAttachCount - n, 0);
  }
}

void LevelMeters::attachLevelInfo(LONG& fileAttaches) {
  // The file's own count and the shared one rise together, so that releaseLevelInfo can later give
  // back just what this file attached.
  if (fileAttaches < kMaxCount) {
    ++fileAttaches;
    attachLevelInfoEx(1);
  }
}

void LevelMeters::detachLevelInfo(LONG& fileAttaches) {
  if (fileAttaches <= 0) {
    return;
  }
  --fileAttaches;
  detachLevelInfoEx(1);
}

void LevelMeters::releaseLevelInfo(LONG& fileAttaches) {
  // A file without attachments passes 0, which detachLevelInfoEx ignores, so a repeated release
  // changes nothing.
  detachLevelInfoEx(fileAttaches);
  fileAttaches = 0;
}

void LevelMeters::clearLevelMeters() {
  std::fill(std::begin(mInputPeaks), std::end(mInputPeaks), 0);
  std::fill(std::begin(mOutputPeaks), std::end(mOutputPeaks), 0);
  std::memset(mDeviceMeters, 0, sizeof(mDeviceMeters));
}

void LevelMeters::scanInputPeaks(const LONG* samples, ULONG channels, ULONG frames) {
  if (mLevelInfoAttachCount != 0) {
    calcPeakLevels(samples, channels, frames, mInputPeaks);
  }
}

void LevelMeters::scanOutputPeaks(const LONG* samples, ULONG channels, ULONG frames) {
  if (mLevelInfoAttachCount != 0) {
    calcPeakLevels(samples, channels, frames, mOutputPeaks);
  }
}

void LevelMeters::scanOutputPeaks24(const LONG* samples, ULONG channels, ULONG frames) {
  if (mLevelInfoAttachCount != 0) {
    calcPeakLevels24(samples, channels, frames, mOutputPeaks);
  }
}

void LevelMeters::readLevelInfo(LevelInfoBlock* destination) {
  if (destination != nullptr) {
    for (ULONG k = 0; k < kPeakChannels; ++k) {
      // Only the top byte is reported: a peak of 0x40000000 gives 64, and the largest positive
      // value gives 127.
      destination->mInput[k] = static_cast<UCHAR>(mInputPeaks[k] >> 24);
      destination->mOutput[k] = static_cast<UCHAR>(mOutputPeaks[k] >> 24);
    }
  }
  // The peaks restart even when there is no destination, unlike in readLevelInfoEx, which then
  // leaves them alone.
  std::fill(std::begin(mInputPeaks), std::end(mInputPeaks), 0);
  std::fill(std::begin(mOutputPeaks), std::end(mOutputPeaks), 0);
}

void LevelMeters::readLevelInfoEx(LevelInfoExBlock* destination, const ChannelEnableFlags* headeredPositions) {
  if (destination == nullptr) {
    return;
  }
  if (headeredPositions == nullptr) {
    std::copy(std::begin(mInputPeaks), std::end(mInputPeaks), destination->mInput);
    std::copy(std::begin(mOutputPeaks), std::end(mOutputPeaks), destination->mOutput);
  } else {
    std::memset(destination, 0, sizeof(*destination));
    spreadOverPositions(mOutputPeaks, headeredPositions->mOutput, destination->mOutput);
    spreadOverPositions(mInputPeaks, headeredPositions->mInput, destination->mInput);
  }
  std::fill(std::begin(mInputPeaks), std::end(mInputPeaks), 0);
  std::fill(std::begin(mOutputPeaks), std::end(mOutputPeaks), 0);
}

void LevelMeters::readLevelInfoBuffered(DeviceMeterBlock* destination) const {
  if (destination != nullptr) {
    // The device's half switches and is cleared under the same lock: a copy never sees it half cleared.
    SpinLockGuard guard(mDeviceMeterLock);
    // The half not being written is the last completed record, so the values read lag one record
    // behind the device.
    std::copy(std::begin(mDeviceMeters[1 - mDeviceMeterIndex]), std::end(mDeviceMeters[1 - mDeviceMeterIndex]),
              destination->mValues);
  }
}

void LevelMeters::storeDeviceMeters(const ULONG* values, ULONG count) {
  SpinLockGuard guard(mDeviceMeterLock);
  // Switch first: a read-out meanwhile copies the half completed before.
  mDeviceMeterIndex = 1 - mDeviceMeterIndex;
  auto& half = mDeviceMeters[mDeviceMeterIndex];
  std::fill(std::begin(half), std::end(half), 0);
  if (values != nullptr) {
    std::copy(values, values + std::min(count, kDeviceMeterValues), half);
  }
}

void LevelMeters::startDeviceMeterRecord() {
  SpinLockGuard guard(mDeviceMeterLock);
  // The switch makes the previous record readable. The new half is cleared because
  // setDeviceMeterByte fills it byte by byte, and bytes that never arrive must read as 0.
  mDeviceMeterIndex = 1 - mDeviceMeterIndex;
  std::fill(std::begin(mDeviceMeters[mDeviceMeterIndex]), std::end(mDeviceMeters[mDeviceMeterIndex]), 0);
}

void LevelMeters::setDeviceMeterByte(ULONG offset, UCHAR value) {
  if (offset >= kMeterRecordBytes) {
    return;
  }
  SpinLockGuard guard(mDeviceMeterLock);
  reinterpret_cast<UCHAR*>(mDeviceMeters[mDeviceMeterIndex])[offset] = value;
}

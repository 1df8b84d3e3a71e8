// The level meters of one device: the peaks the streaming paths scan, their read-out blocks, the attach count
// that turns the scans on, and the device's own meter record in two halves. The counts change at passive level
// under the dispatch lock; the scans run in the streaming paths up to DISPATCH_LEVEL and do nothing while no
// meter is attached.
#pragma once

#include "engine/PeakLevels.h"
#include "engine/SpinLockCell.h"
#include "platform/WinTypes.h"
#include "records/LevelInfoBlocks.h"

struct ChannelEnableFlags;

class LevelMeters {
 public:
  static constexpr LONG kForcedLevelMeterCount = 1000;
  static constexpr ULONG kMeterRecordBytes = sizeof(ULONG) * kDeviceMeterValues;

  // n > 0 only; the count never goes below 0.
  void attachLevelInfoEx(LONG n);
  void detachLevelInfoEx(LONG n);
  // Through a client file, whose own count of attaches is fileAttaches: a detach undoes only an attach of the same
  // file, the close all of them.
  void attachLevelInfo(LONG& fileAttaches);
  void detachLevelInfo(LONG& fileAttaches);
  void releaseLevelInfo(LONG& fileAttaches);
  LONG levelInfoAttachCount() const { return mLevelInfoAttachCount; }
  // Keeps the meters running without a client, until more detaches than kForcedLevelMeterCount.
  void holdLevelMetersOn() { mLevelInfoAttachCount = kForcedLevelMeterCount; }
  // At every resume: peaks and the device's meter record.
  void clearLevelMeters();
  // The streaming paths: interleaved host samples, or 24-bit right-justified ones (software mixers).
  void scanInputPeaks(const LONG* samples, ULONG channels, ULONG frames);
  void scanOutputPeaks(const LONG* samples, ULONG channels, ULONG frames);
  void scanOutputPeaks24(const LONG* samples, ULONG channels, ULONG frames);
  // Read-outs: copy, then clear the peaks (readLevelInfo clears also without a destination,
  // readLevelInfoEx does nothing without one). headeredPositions: the channel map's enable flags for a
  // stream in the headered packet format, which carries only enabled channels; null for any other stream.
  void readLevelInfo(LevelInfoBlock* destination);
  void readLevelInfoEx(LevelInfoExBlock* destination, const ChannelEnableFlags* headeredPositions);
  // The complete half of the device's meter record; nothing is cleared.
  void readLevelInfoBuffered(DeviceMeterBlock* destination) const;
  // The device's own meter values (at most 16): the other half becomes the one filled, cleared, then written.
  void storeDeviceMeters(const ULONG* values, ULONG count);
  // The same record byte by byte, up to DISPATCH_LEVEL, as the ZV unit's controller events bring it: a new
  // record starts in the other half, cleared; a byte past kMeterRecordBytes is dropped.
  void startDeviceMeterRecord();
  void setDeviceMeterByte(ULONG offset, UCHAR value);

 private:
  // Read by the real-time routines without a lock.
  volatile LONG mLevelInfoAttachCount = 0;
  // Adjacent, input first, cleared together.
  PeakArray mInputPeaks = {};
  PeakArray mOutputPeaks = {};
  ULONG mDeviceMeters[2][kDeviceMeterValues] = {};
  ULONG mDeviceMeterIndex = 0;  // the half being filled
  // The two halves of the device's meter record change and are copied under it.
  mutable SpinLockCell mDeviceMeterLock;
};

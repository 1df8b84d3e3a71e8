// What the device manager tells its owner, the driver object, and asks of it.
#pragma once

#include <cstdint>

#include "records/ChannelSettings.h"

class VLWinDevice;
class DeviceAudioClient;

class DeviceManagerOwner {
 public:
  // The current device changed (flag 1: the host chose it).
  virtual void onDeviceChanged(int flag) = 0;
  virtual void onSampleRateChanged(VLWinDevice& device, uint32_t rate) = 0;
  virtual void onDeviceControlsChanged() = 0;
  virtual void onPerformanceDataChanged() = 0;
  // The driver's settings key below HKEY_LOCAL_MACHINE.
  virtual const char* settingsKeyPath() const = 0;
  // After a new current device: starts it again when the driver runs, else stops; whether that worked.
  virtual bool resumeOrStop() { return true; }
  // The host's stream started again as the host starts it (after a device restarted); whether it started.
  virtual bool restartStream() { return false; }
  // Who streams a started device, and the stream configuration it starts with (null: the device's own).
  virtual DeviceAudioClient* audioClient() { return nullptr; }
  virtual const ChannelSettings* streamSettings() const { return nullptr; }

 protected:
  ~DeviceManagerOwner() = default;
};

// What the device manager tells its owner, the driver object, and asks of it.
#pragma once

#include <cstdint>

class VLWinDevice;

class DeviceManagerOwner {
 public:
  // The current device changed (flag 1: the host chose it).
  virtual void onDeviceChanged(int flag) = 0;
  virtual void onSampleRateChanged(VLWinDevice& device, uint32_t rate) = 0;
  virtual void onDeviceControlsChanged() = 0;
  virtual void onPerformanceDataChanged() = 0;
  // The driver's settings key below HKEY_LOCAL_MACHINE.
  virtual const char* settingsKeyPath() const = 0;

 protected:
  ~DeviceManagerOwner() = default;
};

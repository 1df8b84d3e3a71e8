// What a streaming device asks of the driver that streams it, and how it reaches the device manager's window.
#pragma once

#include <cstdint>

#include "win32/WindowTypes.h"

class VLWinDevice;

class DeviceAudioClient {
 public:
  // The input frames at which tarvusb wakes the audio thread: the host's buffer size (32..4096).
  virtual uint32_t deviceTriggerFrames() const = 0;
  // On the audio thread: runs the buffer switches that the available input frames of device allow.
  virtual void processAvailable(VLWinDevice& device, uint32_t available) = 0;
  // On the audio thread, before processAvailable: true when the rate-converting path served the wake.
  virtual bool arsProcess(VLWinDevice& /*device*/) { return false; }

 protected:
  ~DeviceAudioClient() = default;
};

class DeviceMessageSink {
 public:
  // Posts one of the manager's messages for device; false (nothing pending) when it could not be posted.
  virtual bool postDeviceMessage(VLWinDevice& device, UINT message, WPARAM wParam) = 0;

 protected:
  ~DeviceMessageSink() = default;
};

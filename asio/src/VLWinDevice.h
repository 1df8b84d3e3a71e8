// The link to one tarvusb device through its control file: opened on the interface path SetupAPI gives, it reads
// the device's strings, the driver version, the head of the device image and the status block.
#pragma once

#include "VLDeviceProxy.h"
#include "records/DeviceSettings.h"
#include "win32/DeviceIo.h"
#include "win32/Handles.h"

class VLWinDevice : public VLDeviceProxy {
 public:
  VLWinDevice(const char* path, int32_t instance);
  ~VLWinDevice() override;

  // Opens the control file and reads what identifies the device; false (and closed again) when any read fails.
  bool open();
  void close();
  bool isOpen() const { return mControl != INVALID_HANDLE_VALUE; }
  HANDLE controlHandle() const { return mControl; }
  const VLString& path() const { return mPath; }
  // The device's status block, true only when tarvusb returned all of it.
  bool readStatusBlock(DeviceSettings& out) const;
  // The status block read at the last open.
  const DeviceSettings& status() const { return mStatus; }

 private:
  bool readText(ULONG code, VLString& out) const;
  bool readIdentity();

  VLString mPath;
  HANDLE mControl = INVALID_HANDLE_VALUE;
  DeviceSettings mStatus{};
};

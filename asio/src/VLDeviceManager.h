// The driver's view of the hardware: every tarvusb device present (found through its device interface), the
// current one, remembered in the driver's settings, and a hidden window on the creating thread that hears the
// system's device changes and the manager's own notifications.
//
// The device list and the current device are guarded by one mutex, taken by host threads and the window thread
// alike. The manager's own messages carry a token it issued for a listed device; a message whose token it does not
// hold is ignored, so a message posted by anyone else changes nothing.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "DeviceManagerOwner.h"
#include "VLWinDevice.h"
#include "win32/WindowTypes.h"

// The manager's own messages; lParam is the token postDeviceMessage issued.
inline constexpr UINT WM_DEVICE_RESTART = 0x0400 + 1;
inline constexpr UINT WM_DEVICE_RATE = 0x0400 + 2;  // wParam: the new rate
inline constexpr UINT WM_DEVICE_CONTROLS = 0x0400 + 3;
inline constexpr UINT WM_DEVICE_PERFORMANCE = 0x0400 + 4;
inline constexpr UINT WM_DEVICE_NOTIFICATION = 0x0400 + 5;  // wParam: 0x4000 or 0x8000

class VLDeviceManager {
 public:
  // noWindow: the host gave no window; the stored device is then neither read nor written.
  VLDeviceManager(DeviceManagerOwner& owner, bool noWindow);
  virtual ~VLDeviceManager();
  VLDeviceManager(const VLDeviceManager&) = delete;
  VLDeviceManager& operator=(const VLDeviceManager&) = delete;

  // Adds the present devices not yet listed (only the one with that instance when instance is not 0) and, with
  // removeVanished, removes the listed ones no longer present; then chooses the current device.
  void scanDevices(int32_t instance, bool removeVanished);
  // Makes the stored device current when it is present with the same identity and name, else the first one.
  void selectStoredDevice();
  bool setCurrentDevice(VLWinDevice* device);
  void removeDeviceByInstance(int32_t instance);
  // False only when the device with that instance is listed and open.
  bool allowRemoval(int32_t instance);

  VLWinDevice* currentDevice();
  VLWinDevice* findDevice(int32_t instance);
  size_t deviceCount();
  HWND window() const { return mWindow; }

  // Posts one of the manager's messages for a listed device to its window; false for a device not listed.
  bool postDeviceMessage(VLWinDevice& device, UINT message, WPARAM wParam);

  // The window procedure's work, on the window's thread.
  LRESULT handleMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

 private:
  class Lock;

  void storeCurrentDevice();
  void onDeviceChange(WPARAM event, LPARAM lParam);
  void onOwnMessage(UINT message, WPARAM wParam, LPARAM lParam);
  void removeDevice(VLWinDevice* device);
  void onDeviceRestart(VLWinDevice& device);

  struct PendingMessage {
    LPARAM token;
    int32_t instance;
  };

  DeviceManagerOwner& mOwner;
  VLWinDevice* mpCurrent = nullptr;
  std::vector<std::unique_ptr<VLWinDevice>> mDevices;
  std::vector<PendingMessage> mPending;
  LPARAM mNextToken = 1;
  bool mbNoWindow;
  uint16_t muFilterVendor = 0;
  uint16_t muFilterProduct = 0;
  HWND mWindow = nullptr;
  HINSTANCE mModule = nullptr;
  char mClassName[64] = {};
  HANDLE mMutex = nullptr;
};

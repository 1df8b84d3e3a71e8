// The driver's view of the hardware: every tarvusb device present (found through its device interface), the
// current one, remembered in the driver's settings, and a hidden window on the creating thread that hears the
// system's device changes and the manager's own notifications.
//
// The device list and the current device are guarded by one mutex, taken by host threads and the window thread
// alike. A host call uses a device only through a DeviceLease, which holds that mutex: a removal takes the device
// out of the list under it, so no host call can still be using the device when it is closed and destroyed, both
// outside the mutex (closing joins the device's threads). The
// manager's own messages carry a token it issued for a listed device (kept under a lock of its own, which the
// notification threads take); a message whose token it does not hold is ignored, so a message posted by anyone
// else changes nothing.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "DeviceAudioClient.h"
#include "DeviceManagerOwner.h"
#include "VLWinDevice.h"
#include "win32/WindowTypes.h"

// The manager's own messages; lParam is the token postDeviceMessage issued.
inline constexpr UINT WM_DEVICE_RESTART = 0x0400 + 1;
inline constexpr UINT WM_DEVICE_RATE = 0x0400 + 2;  // wParam: the new rate
inline constexpr UINT WM_DEVICE_CONTROLS = 0x0400 + 3;
inline constexpr UINT WM_DEVICE_PERFORMANCE = 0x0400 + 4;
inline constexpr UINT WM_DEVICE_NOTIFICATION = 0x0400 + 5;  // wParam: 0x4000 or 0x8000

class VLDeviceManager : public DeviceMessageSink {
 public:
  // The current device held for a scope: while a lease lives, the device stays listed, open and alive. A lease
  // on a null manager holds nothing.
  class DeviceLease {
   public:
    explicit DeviceLease(VLDeviceManager* manager);
    ~DeviceLease();
    DeviceLease(const DeviceLease&) = delete;
    DeviceLease& operator=(const DeviceLease&) = delete;

    VLWinDevice* get() const { return mpDevice; }
    VLWinDevice* operator->() const { return mpDevice; }
    VLWinDevice& operator*() const { return *mpDevice; }
    explicit operator bool() const { return mpDevice != nullptr; }

   private:
    HANDLE mMutex = nullptr;
    VLWinDevice* mpDevice = nullptr;
  };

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
  // The name filter handed to new devices, then a scan.
  void setFilter(const char* text);
  // Opens the device's stream file and makes it current; false (nothing changed) when it does not open.
  bool setCurrentDevice(VLWinDevice* device);
  // Makes a listed device current, stopping the previous one's stream first when streaming is wanted.
  bool switchDevice(VLWinDevice* device, int flag);
  // As setCurrentDevice up to telling the owner; then, with restart, the owner's stream is started again.
  bool reselectDevice(VLWinDevice* device, bool restart);
  // Streaming wanted: starts the current device with the owner's configuration; its result.
  bool startDevice(bool clearNotifications);
  void stopDevice();
  void removeDeviceByInstance(int32_t instance);
  // False only when the device with that instance is listed and open.
  bool allowRemoval(int32_t instance);

  // The current device; a caller on a thread other than the window's uses it only within a DeviceLease.
  VLWinDevice* currentDevice();
  VLWinDevice* findDevice(int32_t instance);
  VLWinDevice* deviceAt(size_t index);
  size_t deviceCount();
  HWND window() const { return mWindow; }

  // Posts one of the manager's messages for a listed device to its window; false for a device not listed.
  bool postDeviceMessage(VLWinDevice& device, UINT message, WPARAM wParam) override;

  // The window procedure's work, on the window's thread.
  LRESULT handleMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

 private:
  class Lock;

  void storeCurrentDevice();
  // Under the lock: lists the present devices not yet listed and, with removeVanished, collects the listed ones
  // gone; false when the system's device set could not be read.
  bool listPresentDevices(int32_t instance, bool removeVanished, std::vector<std::unique_ptr<VLWinDevice>>& refused,
                          std::vector<int32_t>& vanished);
  void onDeviceChange(WPARAM event, LPARAM lParam);
  // A device interface arrived: the devices of that instance are added.
  void onDeviceArrival(int32_t instance);
  void onOwnMessage(UINT message, WPARAM wParam, LPARAM lParam);
  // Takes the device out of the list; the caller closes and destroys what it gets outside the lock.
  std::unique_ptr<VLWinDevice> unlist(VLWinDevice* device);
  // Closes and destroys a listed device outside the lock, then chooses the next current device.
  void removeDevice(VLWinDevice* device);
  void dropPending(int32_t instance);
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
  bool mbStreamingWanted = false;
  VLString mNameFilter;
  uint16_t muFilterVendor = 0;
  uint16_t muFilterProduct = 0;
  HWND mWindow = nullptr;
  HINSTANCE mModule = nullptr;
  char mClassName[64] = {};
  HANDLE mMutex = nullptr;
  HANDLE mPendingMutex = nullptr;  // guards mPending and mNextToken only
};

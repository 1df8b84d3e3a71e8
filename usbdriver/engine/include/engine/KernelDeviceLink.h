// What the engine needs of the kernel device that owns a VLDevice: its dispatch lock, the device descriptor read,
// its stream-broken handler and its I/O count. VLKernelDevice implements it.
#pragma once

#include "nt/NtStatus.h"
#include "platform/WinTypes.h"

struct DeviceDescriptorRecord;

class KernelDeviceLink {
 public:
  // Passive level. Takes the device's dispatch lock for holder; re-entrant for the thread that holds it.
  virtual void dispatchLock(const char* holder) = 0;
  // Gives up one level of the dispatch lock that this thread took.
  virtual void dispatchUnlock() = 0;
  // Passive level. Reads and parses the device descriptor; STATUS_NO_SUCH_DEVICE when the device is gone.
  virtual NTSTATUS readDeviceDescriptor(DeviceDescriptorRecord& destination) = 0;
  // Passive level, under the dispatch lock, on the real-time thread: recovers from a broken stream.
  virtual void dispatchHandleStreamBroken() = 0;
  // Raises and lowers the count of I/O the device waits for before it may be removed; each returns the new count.
  virtual LONG ioIncrement() = 0;
  virtual LONG ioDecrement() = 0;
  // Either removal flag is set (removal pending or surprise-removed).
  virtual bool isRemovalInProgress() const = 0;

 protected:
  ~KernelDeviceLink() = default;
};

// Holds the dispatch lock of a kernel device for one scope.
class DeviceLinkLock {
 public:
  DeviceLinkLock(KernelDeviceLink& device, const char* holder) : mDevice(device) { mDevice.dispatchLock(holder); }
  ~DeviceLinkLock() { mDevice.dispatchUnlock(); }
  DeviceLinkLock(const DeviceLinkLock&) = delete;
  DeviceLinkLock& operator=(const DeviceLinkLock&) = delete;

 private:
  KernelDeviceLink& mDevice;
};

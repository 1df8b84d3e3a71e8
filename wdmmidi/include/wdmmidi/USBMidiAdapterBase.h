// USBMidiAdapterBase: the counted part of the MIDI adapter: the reference count (1 at creation, the
// registration's), the physical device object it holds a reference on, and the one request it sends to the child.
// The last release terminates and frees the adapter.
#pragma once

#include "nt/DeviceObject.h"
#include "nt/Irp.h"
#include "wdmmidi/PoolObject.h"

class USBMidiAdapterBase {
 public:
  USBMidiAdapterBase(const USBMidiAdapterBase&) = delete;
  USBMidiAdapterBase& operator=(const USBMidiAdapterBase&) = delete;

  LONG addRef();
  // At PASSIVE_LEVEL when it may be the last: terminates and frees the adapter at 0.
  LONG release();
  // Runs the terminate callback once, then drops the device reference and frees the request.
  void term();
  // Allocates the request for the physical device object's stack when there is none; false when that fails.
  bool ensureIrp();

 protected:
  // Takes over the caller's reference on the physical device object.
  explicit USBMidiAdapterBase(PDEVICE_OBJECT physicalDevice);
  template <typename T>
  friend void poolDelete(T* object);
  virtual ~USBMidiAdapterBase() = default;
  // The terminate callback.
  virtual void onTerminate() = 0;

  PDEVICE_OBJECT mpPhysicalDevice;
  PIRP mpIrp = nullptr;
  volatile LONG mAttachedStreams = 0;

 private:
  volatile LONG mRefCount = 1;
  bool mbTerminated = false;
};

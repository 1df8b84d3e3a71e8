// DriverDispatchData: the record every dispatch routine of tarvusb builds on its stack. It finds the request's
// target (the function device or one of its two children) and the kernel device that owns it, and carries the
// dispatch lock held for the request, the action's result and an action to run once the lock is released.
#pragma once

#include <atomic>

#include "nt/DeviceObject.h"
#include "nt/Irp.h"
#include "nt/NtStatus.h"

class AudioSubDevice;
class KeDispatchLock;
class MidiSubDevice;
class VLKernelDevice;

struct DriverDispatchData {
  using PostAction = void (*)(DriverDispatchData* data);

  // Finds the owner by the device object's type; logs an ALERT when built on the kernel device's main thread.
  DriverDispatchData(PDEVICE_OBJECT deviceObject, PIRP irp);
  DriverDispatchData(const DriverDispatchData&) = delete;
  DriverDispatchData& operator=(const DriverDispatchData&) = delete;

  // Releases the request's dispatch lock before the action ends; later releases find nothing.
  void releaseLockEarly();

  PDEVICE_OBJECT mpDeviceObject;
  PIRP mpIrp;
  VLKernelDevice* mpKernelDevice = nullptr;
  AudioSubDevice* mpAudioSubDevice = nullptr;
  MidiSubDevice* mpMidiSubDevice = nullptr;
  std::atomic<KeDispatchLock*> mpLock{nullptr};
  NTSTATUS mResult = STATUS_SUCCESS;
  PostAction mpPostAction = nullptr;
};

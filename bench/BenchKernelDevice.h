// A kernel device for the engine's benchmarks: the answers the start and the service ask for; nothing is sent and
// every pass sees a new bus frame.
#pragma once

#include "devices/DeviceCapabilities.h"
#include "engine/KernelDeviceLink.h"
#include "records/DeviceSettings.h"

// Calls return at once with a fixed answer, apart from the frame counter. The lock calls do
// nothing, so the device gives no exclusion between threads. The settings are public because the
// rig writes its channel setup into them directly.
class BenchKernelDevice : public KernelDeviceLink {
 public:
  BenchKernelDevice() { mSettings.init(); }
  void dispatchLock(const char*) override {}
  void dispatchUnlock() override {}
  // Reports success but leaves the record untouched, so the user of this device must put the
  // vendor and product ids in place itself.
  NTSTATUS readDeviceDescriptor(DeviceDescriptorRecord&) override { return STATUS_SUCCESS; }
  void dispatchHandleStreamBroken() override {}
  // No count is kept: an increment answers 1 and a decrement 0, however many are outstanding.
  LONG ioIncrement() override { return 1; }
  LONG ioDecrement() override { return 0; }
  bool isRemovalInProgress() const override { return false; }
  DeviceSettings& deviceSettings() override { return mSettings; }
  const DeviceCapabilities& capabilities() const override { return mCapabilities; }
  void persistSettings() override {}
  void validateSettings() override {}
  ULONG streamingModeSetting() const override { return 0; }
  ULONG setStreamingModeSetting(ULONG mode) override { return mode; }
  // Neither the buffer nor the length passed by reference is changed.
  NTSTATUS deviceRequest(UCHAR, UCHAR, UCHAR, UCHAR, USHORT, USHORT, PVOID, ULONG&, bool, ULONG, bool) override {
    return STATUS_SUCCESS;
  }
  bool setSampleFrequency(UsbEndpoint*, UsbEndpoint*, UsbEndpoint*, ULONG) override { return true; }
  bool setPipeTransferSize(UsbEndpoint*, ULONG) override { return true; }
  void selectAlternateSetting(bool, UsbInterface*, UsbEndpoint*) override {}
  bool queueWork(UCHAR, const char*) override { return true; }
  void clearStreamingDone() override {}
  void restartDevice() override {}
  void resetPortAndReconfigure() override {}
  void deconfigureDevice() override {}
  void holdMidiUrbs() override {}
  void releaseMidiUrbs() override {}
  bool hasMainThread() const override { return false; }
  // The function is neither run nor stored, in keeping with hasMainThread().
  bool postToMainThread(LONG_PTR (*)(void*), void*) override { return false; }
  // Returns 0, 1, 2 and so on, moving on with each call rather than with time.
  ULONG currentFrame() override { return mFrame++; }
  // The refusal means that the completion routine is never called from here.
  bool submitIsoc(VLIsocRB&, IsocRoutine, volatile LONG*) override { return false; }
  void registerStreamingDoneWork(ULONG, const char*) override {}
  void onStreamingDone() override {}
  void surpriseRemovalPreparation() override {}

  DeviceSettings mSettings{};
  ULONG mFrame = 0;
  DeviceCapabilities mCapabilities{};
};

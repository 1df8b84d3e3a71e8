// What the engine needs of the kernel device that owns a VLDevice: its dispatch lock, the device descriptor read,
// its stream-broken handler, its I/O count, and the settings, requests and restarts of streaming control.
// VLKernelDevice implements it.
#pragma once

#include "nt/DeviceObject.h"
#include "nt/NtStatus.h"
#include "platform/WinTypes.h"

struct DeviceCapabilities;
struct DeviceDescriptorRecord;
struct DeviceSettings;
struct VostrelChannelMap;
class UsbEndpoint;
class UsbInterface;
class VLIsocRB;
class VLDevice;
class AudioSMView;
enum class IsocRoutine;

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
  // Any level: the driver is being installed ("DRIVERSETUPACTIVE" at the device's start, until setup ends).
  virtual bool driverSetupActive() const { return false; }

  // Streaming control and stream format, at passive level under the dispatch lock unless said otherwise.
  // The device's settings and capability record, kept by the settings store.
  virtual DeviceSettings& deviceSettings() = 0;
  virtual const DeviceCapabilities& capabilities() const = 0;
  // Validates and saves the settings (format, routing, controls).
  virtual void persistSettings() = 0;
  virtual void validateSettings() = 0;
  // The stored streaming-mode word; the setter validates the settings with mode in it and answers the word then.
  virtual ULONG streamingModeSetting() const = 0;
  virtual ULONG setStreamingModeSetting(ULONG mode) = 0;
  // A class or vendor control request (see VLKernelDevice::deviceRequest).
  virtual NTSTATUS deviceRequest(UCHAR direction, UCHAR type, UCHAR recipient, UCHAR request, USHORT value,
                                 USHORT index, PVOID buffer, ULONG& length, bool pauseStreaming, ULONG retries,
                                 bool allowInFailure) = 0;
  // The rate to the first of the three pipes present (or its clock source); true when the device took it.
  virtual bool setSampleFrequency(UsbEndpoint* pipeA, UsbEndpoint* pipeB, UsbEndpoint* pipeC, ULONG rate) = 0;
  // The rate read back the same way; 0 when none could be read.
  virtual ULONG getSampleFrequency(UsbEndpoint*, UsbEndpoint*, UsbEndpoint*) { return 0; }
  // Stores the transfer size of a pipe (null: nothing); true.
  virtual bool setPipeTransferSize(UsbEndpoint* pipe, ULONG size) = 0;
  // The streaming alternate setting of interface with its pipe.
  virtual void selectAlternateSetting(bool streaming, UsbInterface* interface, UsbEndpoint* pipe) = 0;
  // Any level up to DISPATCH_LEVEL: a command for the work thread; false when it cannot be queued.
  virtual bool queueWork(UCHAR command, const char* origin) = 0;
  // Forgets the pending streaming-done code and its origin (at every resume).
  virtual void clearStreamingDone() = 0;
  // The restart after a change of stream format, and the port reset with a new configuration.
  virtual void restartDevice() = 0;
  virtual void resetPortAndReconfigure() = 0;
  virtual void deconfigureDevice() = 0;
  // The MIDI child's requests held around a restart or reconfiguration.
  virtual void holdMidiUrbs() = 0;
  virtual void releaseMidiUrbs() = 0;
  // The kernel device runs a main thread; posts function (argument) to it without waiting, false when refused.
  virtual bool hasMainThread() const = 0;
  virtual bool postToMainThread(LONG_PTR (*function)(void*), void* argument) = 0;
  // Prepares the device as for a surprise removal: children detached, streaming stopped, interface disabled.
  virtual void surpriseRemovalPreparation() = 0;
  // Undoes the preparation when the device did not go: interface enabled again, device started, and the stream
  // started again when it had clients.
  virtual void revertRemovalPreparation() {}

  // At the stream format set-up after a configuration: the device's class controls described, loaded from the
  // stored settings and sent (and the unmute some devices need first).
  virtual void prepareDeviceControls() {}
  // Property requests: drops the configuration and selects it again; the status of the selection.
  virtual NTSTATUS reconfigureDevice() { return STATUS_NOT_SUPPORTED; }
  // Isochronous streaming, up to DISPATCH_LEVEL.
  // The bus frame number; 0xFFFFFFFF without it.
  virtual ULONG currentFrame() = 0;
  // Sends the claimed, filled block to the lower device with the completion routine of routine, raising
  // outstanding first; true when the stack took it (its completion runs in every case once sent).
  virtual bool submitIsoc(VLIsocRB& block, IsocRoutine routine, volatile LONG* outstanding) = 0;
  // The code of the work that runs when the requests of the stopped stream have all come back.
  virtual void registerStreamingDoneWork(ULONG code, const char* origin) = 0;
  virtual void onStreamingDone() = 0;
  // The settings store's channel map (saved and routed by persistSettings); null when none is kept.
  virtual VostrelChannelMap* channelMap() { return nullptr; }
  // Bulk and interrupt streaming. The device object the transfers go to; null without one (nothing is sent).
  virtual PDEVICE_OBJECT lowerDeviceObject() { return nullptr; }
  // Passive level: aborts the pipe and clears its stall; the reset's status (0 without a pipe handle).
  virtual NTSTATUS resetPipe(UsbEndpoint*) { return STATUS_SUCCESS; }
  // Up to DISPATCH_LEVEL, once per period after the input is delivered: the period signal of the device's client
  // files (and, in a kernel device with children, their exchange callbacks first).
  virtual void servicePeriod(VLDevice& device, const AudioSMView& inputRing);
  // Device control requests, at passive level under the dispatch lock.
  // One synchronous interrupt IN transfer on pipe, short transfers allowed, of at most length bytes; length := the
  // bytes received.
  virtual NTSTATUS readInterruptPipe(UsbEndpoint*, PVOID, ULONG& length) {
    length = 0;
    return STATUS_NOT_SUPPORTED;
  }
  // The settings store's user-friendly name := text (at most capacity bytes); false when it was not stored.
  virtual bool setUserFriendlyName(const char*, ULONG) { return false; }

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

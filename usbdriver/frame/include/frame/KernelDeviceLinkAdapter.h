// What the streaming engine sees of its kernel device (KernelDeviceLink), kept as a member so that the kernel
// device itself stays without virtual operations and its extension header stays at its start.
#pragma once

#include "engine/KernelDeviceLink.h"

// Gives the streaming engine a virtual interface to one kernel device. Calls arrive through the
// KernelDeviceLink base, and the overrides reach the device through a single reference, the
// adapter's only field. It keeps no lock state or settings of its own, so whatever a call must
// remember lives outside it.
class VLKernelDevice;

// The adapter dies with the kernel device that contains it, so a KernelDeviceLink pointer to it
// must not be used after that.
class KernelDeviceLinkAdapter final : public KernelDeviceLink {
 public:
  // Only binds the reference, so the owner can pass *this while it is still being constructed.
  explicit KernelDeviceLinkAdapter(VLKernelDevice& owner) : mOwner(owner) {}
  ~KernelDeviceLinkAdapter() = default;
  // A copy could outlive the owner and leave mOwner dangling.
  KernelDeviceLinkAdapter(const KernelDeviceLinkAdapter&) = delete;
  KernelDeviceLinkAdapter& operator=(const KernelDeviceLinkAdapter&) = delete;

  // No scope object releases this lock: the caller pairs it with dispatchUnlock on every path,
  // early returns included.
  void dispatchLock(const char* holder) override;
  void dispatchUnlock() override;
  NTSTATUS readDeviceDescriptor(DeviceDescriptorRecord& destination) override;
  void dispatchHandleStreamBroken() override;
  LONG ioIncrement() override;
  LONG ioDecrement() override;
  bool isRemovalInProgress() const override;
  bool driverSetupActive() const override;
  // A mutable reference, unlike capabilities(): writes through it bypass the adapter, and
  // validating and persisting are separate calls.
  DeviceSettings& deviceSettings() override;
  const DeviceCapabilities& capabilities() const override;
  void persistSettings() override;
  void validateSettings() override;
  ULONG streamingModeSetting() const override;
  ULONG setStreamingModeSetting(ULONG mode) override;
  // length is a non-const reference, so the call can change it; set it again before reusing the
  // variable.
  NTSTATUS deviceRequest(UCHAR direction, UCHAR type, UCHAR recipient, UCHAR request, USHORT value, USHORT index,
                         PVOID buffer, ULONG& length, bool pauseStreaming, ULONG retries, bool allowInFailure) override;
  bool setSampleFrequency(UsbEndpoint* pipeA, UsbEndpoint* pipeB, UsbEndpoint* pipeC, ULONG rate) override;
  ULONG getSampleFrequency(UsbEndpoint* pipeA, UsbEndpoint* pipeB, UsbEndpoint* pipeC) override;
  bool setPipeTransferSize(UsbEndpoint* pipe, ULONG size) override;
  void selectAlternateSetting(bool streaming, UsbInterface* interface, UsbEndpoint* pipe) override;
  bool queueWork(UCHAR command, const char* origin) override;
  void clearStreamingDone() override;
  void restartDevice() override;
  void resetPortAndReconfigure() override;
  void deconfigureDevice() override;
  void holdMidiUrbs() override;
  void releaseMidiUrbs() override;
  bool hasMainThread() const override;
  // A plain function pointer carries no captures, so all context has to go through argument.
  bool postToMainThread(LONG_PTR (*function)(void*), void* argument) override;
  void surpriseRemovalPreparation() override;
  void revertRemovalPreparation() override;
  void prepareDeviceControls() override;
  NTSTATUS reconfigureDevice() override;
  // Isochronous streaming (KernelDeviceIsocStreaming.cpp).
  ULONG currentFrame() override;
  bool submitIsoc(VLIsocRB& block, IsocRoutine routine, volatile LONG* outstanding) override;
  void registerStreamingDoneWork(ULONG code, const char* origin) override;
  void onStreamingDone() override;
  VostrelChannelMap* channelMap() override;
  // Bulk and interrupt streaming (KernelDeviceBulkLink.cpp).
  PDEVICE_OBJECT lowerDeviceObject() override;
  NTSTATUS resetPipe(UsbEndpoint* pipe) override;
  void servicePeriod(VLDevice& device, const AudioSMView& inputRing) override;
  // Device control requests (KernelDeviceControlRequests.cpp).
  NTSTATUS readInterruptPipe(UsbEndpoint* pipe, PVOID buffer, ULONG& length) override;
  bool setUserFriendlyName(const char* text, ULONG capacity) override;

 private:
  VLKernelDevice& mOwner;
};

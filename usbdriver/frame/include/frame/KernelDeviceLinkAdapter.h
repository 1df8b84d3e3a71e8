// What the streaming engine sees of its kernel device (KernelDeviceLink), kept as a member so that the kernel
// device itself stays without virtual operations and its extension header stays at its start.
#pragma once

#include "engine/KernelDeviceLink.h"

class VLKernelDevice;

class KernelDeviceLinkAdapter final : public KernelDeviceLink {
 public:
  explicit KernelDeviceLinkAdapter(VLKernelDevice& owner) : mOwner(owner) {}
  ~KernelDeviceLinkAdapter() = default;
  KernelDeviceLinkAdapter(const KernelDeviceLinkAdapter&) = delete;
  KernelDeviceLinkAdapter& operator=(const KernelDeviceLinkAdapter&) = delete;

  void dispatchLock(const char* holder) override;
  void dispatchUnlock() override;
  NTSTATUS readDeviceDescriptor(DeviceDescriptorRecord& destination) override;
  void dispatchHandleStreamBroken() override;
  LONG ioIncrement() override;
  LONG ioDecrement() override;
  bool isRemovalInProgress() const override;

 private:
  VLKernelDevice& mOwner;
};

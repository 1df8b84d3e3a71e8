// What the bulk and interrupt streams of the engine use of the kernel device: the lower device and pipe resets.
#include "frame/KernelDeviceLinkAdapter.h"
#include "frame/UsbPipeReset.h"
#include "frame/VLKernelDevice.h"

PDEVICE_OBJECT KernelDeviceLinkAdapter::lowerDeviceObject() {
  return mOwner.lowerDriver();
}

NTSTATUS KernelDeviceLinkAdapter::resetPipe(UsbEndpoint* pipe) {
  return USB::resetPipe(pipe, mOwner.lowerDriver());
}

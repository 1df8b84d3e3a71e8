// Client files and device control on the function device. No open name is served yet: every create is refused
// after the state checks, so no client file holds the device.
#include "engine/DriverDispatchData.h"
#include "frame/VLKernelDevice.h"
#include "vncore/Trace.h"

NTSTATUS VLKernelDevice::onCreate(DriverDispatchData&) {
  checkNotMainThread("VLKernelDevice::onCreate");
  if (mPoweredDown != 0) {
    Core::debugPrint("ALERT %s called while power down\n", "VLKernelDevice::onCreate");
    return STATUS_UNSUCCESSFUL;
  }
  if (m_pcDevice == nullptr) {
    Core::debugPrint("ALERT %s called while !m_pcDevice\n", "VLKernelDevice::onCreate");
    return STATUS_DELETE_PENDING;
  }
  if (!canAcceptIoRequests()) {
    Core::debugPrint("ALERT %s called while !canAcceptIoRequests()\n", "VLKernelDevice::onCreate");
    return STATUS_DELETE_PENDING;
  }
  return STATUS_NOT_SUPPORTED;
}

NTSTATUS VLKernelDevice::onClose(DriverDispatchData&) {
  Core::TraceScope trace(0, "VLKernelDevice::onClose", this);
  checkNotMainThread("VLKernelDevice::onClose");
  return STATUS_SUCCESS;
}

NTSTATUS VLKernelDevice::onDeviceIoControl(DriverDispatchData&) {
  return STATUS_INVALID_PARAMETER;
}

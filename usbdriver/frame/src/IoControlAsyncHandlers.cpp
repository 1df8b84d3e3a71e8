// The I/O control handlers of the asynchronous vendor port: open with the client's shared block, close, and the
// two triggers. The port is bound at the configuration and gets its request blocks at the format set-up.
#include <cstring>

#include "IoControlHandlers.h"
#include "engine/AsyncPort.h"
#include "engine/DriverDispatchData.h"
#include "engine/VLDevice.h"
#include "records/AsyncPortShared.h"

namespace {

PFILE_OBJECT fileObjectOf(const IoControlRequest& request) {
  return IoGetCurrentIrpStackLocation(request.data.mpIrp)->FileObject;
}

}  // namespace

NTSTATUS IoControlHandlers::asyncOpen(VLKernelDevice& device, IoControlRequest& request) {
  AsyncPort& port = device.m_pcDevice->asyncPort();
  cAsyncPortConnectData record{};
  std::memcpy(&record, request.systemBuffer, sizeof record);
  port.ioctlOpen(&record, fileObjectOf(request));
  std::memcpy(request.systemBuffer + offsetof(cAsyncPortConnectData, mStatus), &record.mStatus, sizeof record.mStatus);
  request.information = sizeof record;
  return STATUS_SUCCESS;
}

NTSTATUS IoControlHandlers::asyncClose(VLKernelDevice& device, IoControlRequest& request) {
  return answerWord(device.m_pcDevice->asyncPort().ioctlClose(fileObjectOf(request)), request);
}

NTSTATUS IoControlHandlers::asyncTriggerOut(VLKernelDevice& device, IoControlRequest& request) {
  return device.m_pcDevice->asyncPort().onTriggerOut(fileObjectOf(request));
}

NTSTATUS IoControlHandlers::asyncTriggerIn(VLKernelDevice& device, IoControlRequest& request) {
  return device.m_pcDevice->asyncPort().onTriggerIn(fileObjectOf(request));
}

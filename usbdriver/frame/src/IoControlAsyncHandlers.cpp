// The I/O control handlers of the asynchronous vendor port: open with the client's shared block, close, and the
// two triggers. A closed port binds the configuration's vendor interface and its request blocks at each open.
#include <cstring>

#include "IoControlHandlers.h"
#include "engine/AsyncPort.h"
#include "engine/DriverDispatchData.h"
#include "engine/VLDevice.h"
#include "frame/SettingsStore.h"
#include "records/AsyncPortShared.h"

namespace {

PFILE_OBJECT fileObjectOf(const IoControlRequest& request) {
  return IoGetCurrentIrpStackLocation(request.data.mpIrp)->FileObject;
}

void bindPort(VLKernelDevice& device, AsyncPort& port) {
  if (port.owner() != nullptr || device.lowerDriver() == nullptr) {
    return;
  }
  VLDevice& engine = *device.device();
  UsbConfiguration* configuration =
      engine.configurationCount() > 0 ? engine.getConfigDescriptor(device.settings().mSettings.mChannels.mConfiguration)
                                      : nullptr;
  port.setup(engine.isVostrelSpanholt(), configuration);
  port.allocateRBs(static_cast<CCHAR>(device.lowerDriver()->StackSize + 1), engine.isHighSpeed(), device.lowerDriver());
}

}  // namespace

NTSTATUS IoControlHandlers::asyncOpen(VLKernelDevice& device, IoControlRequest& request) {
  AsyncPort& port = device.m_pcDevice->asyncPort();
  bindPort(device, port);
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

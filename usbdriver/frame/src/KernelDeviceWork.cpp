// The work thread's commands and the recovery of a broken stream, each under the dispatch lock.
#include "frame/KeDispatchLock.h"
#include "frame/KernelDeviceWorkCommands.h"
#include "frame/UsbCallSync.h"
#include "frame/VLKernelDevice.h"
// After the kernel device, whose headers declare what it uses.
#include "engine/VLDevice.h"
#include "vncore/Trace.h"

void VLKernelDevice::onDoThreadedWork(UCHAR command, PVOID context) {
  auto* device = static_cast<VLKernelDevice*>(context);
  KeDispatchLock lock(device, "VLKernelDevice::onDoThreadedWork");
  if (command == kWorkCycleAfterPowerUp) {
    device->cycleAfterPowerUp();
    return;
  }
  if (device->m_pcDevice == nullptr || !device->canAcceptIoRequests()) {
    return;
  }
  switch (command) {
    case kWorkStopStreamAfterHwError:
      Core::debugPrint("WORK_STOP_STREAM_AFTER_HW_ERROR\n");
      break;
    default:
      break;
  }
}

void VLKernelDevice::dispatchHandleStreamBroken() {
  KeDispatchLock lock(this, "VLKernelDevice::dispatchHandleStreamBroken");
  Core::debugPrint("VLKernelDevice::handleStreamBroken\n");
  if (m_pcDevice == nullptr) {
    return;
  }
  if (m_bSurpriseRemovalCalled != 0) {
    Core::debugPrint("...m_bSurpriseRemovalCalled\n");
    return;
  }
  DeviceDescriptorRecord probe{};
  const NTSTATUS status = ::readDeviceDescriptor(m_pLowerDriver, probe);
  if (!NT_SUCCESS(status)) {
    m_pcDevice->onHardwareDeviceFailure(status);
  }
}

// The work thread's commands and the recovery of a broken stream, each under the dispatch lock.
#include "devices/StreamControlLists.h"
#include "frame/KeDispatchLock.h"
#include "frame/KernelDeviceWorkCommands.h"
#include "frame/UsbCallSync.h"
#include "frame/VLKernelDevice.h"
#include "frame/VendorOrClassRequest.h"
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
  VLDevice* model = device->m_pcDevice;
  if (model == nullptr || model->isInFirmwareUpdateMode() != 0 || !device->canAcceptIoRequests()) {
    return;
  }
  switch (command) {
    case kWorkResetZvInPipe:
      if (model->isStreamingStarted() != 0) {
        model->zv().resetInPipe(true);
      }
      break;
    case kWorkRestartStream:
      device->restartStream();
      break;
    case kWorkCallReplug:
      device->callReplug();
      break;
    case kWorkStopStreamAfterHwError:
      Core::debugPrint("WORK_STOP_STREAM_AFTER_HW_ERROR\n");
      model->stopStreaming(1, "WORK_STOP_STREAM_AFTER_HW_ERROR");
      break;
    case kWorkInitRecovery:
      device->initRecovery();
      break;
    default:
      break;
  }
}

void VLKernelDevice::restartStream() {
  if (!canAcceptIoRequests() || m_pcDevice->hasHardwareFailure() != 0) {
    return;
  }
  Core::debugPrint("DO_WORK_RESTART_STREAM init\n");
  m_pcDevice->stopStreaming(1, "DO_WORK_RESTART_STREAM");
  if (!m_pcDevice->isDevicePresent()) {
    if (m_pcDevice->isTrellisCompatible()) {
      resetPortAndReconfigure();
    } else {
      cyclePort();
    }
  }
  m_pcDevice->startStreaming();
  Core::debugPrint("DO_WORK_RESTART_STREAM done\n");
}

void VLKernelDevice::callReplug() {
  m_pcDevice->stopStreaming(1, "WORK_CALL_REPLUG");
  if (!canAcceptIoRequests()) {
    return;
  }
  Core::debugPrint("RESET REQUEST TO DEVICE\n");
  constexpr UCHAR kUpperReset = 'R';
  constexpr UCHAR kLowerReset = 'r';
  constexpr ULONG kResetRetries = 3;
  const UCHAR request =
      isListed(StreamControlLists::kUpperResetRequest, m_pcDevice->identity()) ? kUpperReset : kLowerReset;
  ULONG length = 0;
  deviceRequest(control::kHostToDevice, control::kVendor, control::kToDevice, request, 0, 0, nullptr, length, false,
                kResetRetries, true);
}

// Starts keep failing: the stored settings are read again and saved, and the device configured afresh.
void VLKernelDevice::initRecovery() {
  Core::debugPrint("...init recovery\n");
  m_pcDevice->stopStreaming(1, "WORK_INIT_RECOVERY");
  mSettings.loadAll(nullptr, nullptr);
  mSettings.saveAll(nullptr, nullptr);
  deconfigureDevice();
  configureDevice(false);
  m_pcDevice->startStreaming();
  Core::debugPrint("WORK_INIT_RECOVERY done\n");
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
  m_pcDevice->stopStreaming(1, "VLKernelDevice::dispatchHandleStreamBroken");
  DeviceDescriptorRecord probe{};
  const NTSTATUS status = ::readDeviceDescriptor(m_pLowerDriver, probe);
  if (!NT_SUCCESS(status)) {
    Core::debugPrint("WORK_HANDLE_STREAM_BROKEN - device seems to be gone\n");
    if (m_pcDevice->isTrellisCompatible() && status != STATUS_NO_SUCH_DEVICE) {
      resetPortAndReconfigure();
    } else {
      m_pcDevice->onHardwareDeviceFailure(status);
    }
    return;
  }
  constexpr LONG kBreaksBeforeReplug = 10;
  if (m_pcDevice->countStreamBreak() > kBreaksBeforeReplug && m_pcDevice->isTrellisCompatible()) {
    m_pcDevice->clearStreamBreakCount();
    mWorkThread.queueCmd(kWorkCallReplug, "dispatchHandleStreamBroken");
    return;
  }
  if (isListed(StreamControlLists::kPortResetAfterBreak, m_pcDevice->identity())) {
    resetPortAndReconfigure();
    return;
  }
  deconfigureDevice();
  const NTSTATUS configured = configureDevice(false);
  Core::debugPrint("configureDevice returned %08X\n", static_cast<unsigned>(configured));
}

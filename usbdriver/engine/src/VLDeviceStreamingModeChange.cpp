// A change of the Zelm streaming mode: the device is prepared for removal and asked, from the kernel device's
// main thread, to enumerate again with the new mode.
#include "engine/KernelDeviceLink.h"
#include "engine/VLDevice.h"
#include "frame/VendorOrClassRequest.h"
#include "vncore/Threads.h"
#include "vncore/Trace.h"

namespace {

constexpr UCHAR kReplugLongWait = 0x72;
constexpr UCHAR kReplugWait = 0x52;
constexpr ULONG kReplugTries = 5;
constexpr ULONG kReplugSettleMs = 1000;

}  // namespace

ULONG VLDevice::setStreamingMode(ULONG mode) {
  if (!isZelm2xDevice()) {
    return 0;
  }
  if (m_cKernelDevice == nullptr) {
    return 0;
  }
  // The word is compared as validation leaves it, so that a mode moved into range is no change.
  const ULONG before = m_cKernelDevice->streamingModeSetting();
  mStreamingMode = m_cKernelDevice->setStreamingModeSetting(mode);
  const bool changed = mStreamingMode != before;
  if (changed && !isTrellisCompatible()) {
    // No replug can bring the new mode in: the device keeps the one it runs.
    Core::debugPrint("!isTrellisCompatible()\n");
    mStreamingMode = m_cKernelDevice->setStreamingModeSetting(before);
    return getStreamingMode();
  }
  if (changed) {
    mStreamingModeBeforeChange = before;
    Core::debugPrint("STREAMING MODE CHANGED\n");
    // The device that enumerates with the new mode reads it from the settings at its start.
    m_cKernelDevice->persistSettings();
    if (m_cKernelDevice->hasMainThread()) {
      m_cKernelDevice->ioIncrement();
      m_cKernelDevice->surpriseRemovalPreparation();
      if (!m_cKernelDevice->postToMainThread(MsgFunction_StreamingModeChanged, this)) {
        m_cKernelDevice->ioDecrement();
      }
    }
  }
  return getStreamingMode();
}

LONG_PTR VLDevice::MsgFunction_StreamingModeChanged(void* argument) {
  Core::TraceScope trace(0, "MsgFunction_StreamingModeChanged", argument);
  auto* device = static_cast<VLDevice*>(argument);
  if (device == nullptr) {
    Core::debugPrint("no pKernelDevice->m_pcDevice\n");
    return 0;
  }
  KernelDeviceLink* kernelDevice = device->m_cKernelDevice;
  if (kernelDevice == nullptr) {
    Core::debugPrint("no pKernelDevice\n");
    return 0;
  }
  Core::debugPrint("processing device reset stage %d\n", 0);
  {
    DeviceLinkLock lock(*kernelDevice, "MsgFunction_StreamingModeChanged");
    threadSleep(kReplugSettleMs);
    if (!device->sendReplugCommand(1)) {
      // The device stays: it goes on in the mode it runs.
      device->mStreamingMode = kernelDevice->setStreamingModeSetting(device->mStreamingModeBeforeChange);
      kernelDevice->persistSettings();
      kernelDevice->revertRemovalPreparation();
    }
  }
  threadSleep(kReplugSettleMs);
  kernelDevice->ioDecrement();
  return 0;
}

bool VLDevice::sendReplugCommand(UCHAR longWait) {
  Core::TraceScope trace(0, "VLDevice::sendReplugCommand", this);
  if (!isTrellisCompatible()) {
    Core::debugPrint("!isTrellisCompatible()\n");
    return false;
  }
  if (m_cKernelDevice == nullptr) {
    return false;
  }
  ULONG length = 0;
  const NTSTATUS status = m_cKernelDevice->deviceRequest(control::kHostToDevice, control::kVendor, control::kToDevice,
                                                         longWait != 0 ? kReplugLongWait : kReplugWait, 0, 0, nullptr,
                                                         length, false, kReplugTries, false);
  Core::debugPrint(
      longWait != 0 ? "deviceRequest for long wait returned:%08X\n" : "deviceRequest for wait returned:%08X\n",
      static_cast<unsigned>(status));
  return NT_SUCCESS(status);
}

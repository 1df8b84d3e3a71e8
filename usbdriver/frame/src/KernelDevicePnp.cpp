// The plug and play requests of the function device, under the dispatch lock in the plug and play thread.
#include <cstdint>
#include <cstring>

#include "engine/DriverDispatchData.h"
#include "frame/KeDispatchLock.h"
#include "frame/ServiceRegistry.h"
#include "frame/UsbCallSync.h"
#include "frame/VLKernelDevice.h"
// After the kernel device, whose headers declare what it uses.
#include "engine/VLDevice.h"
#include "kernel/KePnpCodeText.h"
#include "nt/Irql.h"
#include "nt/KeWait.h"
#include "nt/Pnp.h"
#include "vncore/Threads.h"
#include "vncore/Trace.h"

namespace {

constexpr ULONG kStopSettleMs = 500;
// A started device always holds its base count, the dispatch lock's and the query's own.
constexpr LONG kQueryStopCountLimit = 2;
// A remove query waits, without the lock, for the requests in flight: until only the base count and its own are
// left, at most kQueryRemoveWaitMs.
constexpr LONG kQueryRemoveCountLimit = 2;
constexpr ULONG kQueryRemoveWaitMs = 2000;
constexpr ULONG kQueryRemovePollMs = 10;
// The recorder takes its rate code at START and needs this long before it streams.
constexpr ULONG kRecorderSettleMs = 5000;

}  // namespace

NTSTATUS VLKernelDevice::onPnpIrp(DriverDispatchData& data) {
  checkNotMainThread("VLKernelDevice::onPnpIrp");
  ioIncrement();
  PIRP irp = data.mpIrp;
  NTSTATUS status;
  switch (IoGetCurrentIrpStackLocation(irp)->MinorFunction) {
    case IRP_MN_START_DEVICE:
      status = onStartDevice(irp);
      break;
    case IRP_MN_QUERY_REMOVE_DEVICE:
      status = onQueryRemove(data);
      break;
    case IRP_MN_REMOVE_DEVICE:
      Core::debugPrint("**IRP_MN_REMOVE_DEVICE**\n");
      handlePnpRemove(data);
      return STATUS_SUCCESS;
    case IRP_MN_CANCEL_REMOVE_DEVICE:
      if (mStarted == 0) {
        status = skipDown(irp);
      } else {
        mRemovePending = 0;
        status = passDown(irp);
      }
      break;
    case IRP_MN_STOP_DEVICE:
      status = onStopDevice(data);
      break;
    case IRP_MN_QUERY_STOP_DEVICE:
      status = onQueryStop(irp);
      break;
    case IRP_MN_CANCEL_STOP_DEVICE:
      if (mStarted == 0) {
        status = skipDown(irp);
      } else {
        mStopPending = 0;
        status = passDown(irp);
      }
      break;
    case IRP_MN_QUERY_DEVICE_RELATIONS:
      status = onQueryDeviceRelations(irp);
      break;
    case IRP_MN_QUERY_CAPABILITIES:
      status = onQueryCapabilities(irp);
      break;
    case IRP_MN_QUERY_RESOURCE_REQUIREMENTS:
      status = skipDown(irp);
      break;
    case IRP_MN_SURPRISE_REMOVAL:
      status = onSurpriseRemoval(irp);
      break;
    default:
      status = passDown(irp);
      break;
  }
  ioDecrement();
  return status;
}

NTSTATUS VLKernelDevice::onStartDevice(PIRP irp) {
  forwardAndWait(m_pLowerDriver, irp, true);
  mDevicePowerState = PowerDeviceD0;
  return completeIrp(irp, startDevice());
}

NTSTATUS VLKernelDevice::startDevice() {
  if (mRemoved != 0 || mDevicePowerState != PowerDeviceD0) {
    return STATUS_INVALID_DEVICE_STATE;
  }
  if (KeGetCurrentIrql() > PASSIVE_LEVEL) {
    return STATUS_INVALID_LEVEL;
  }
  if (m_pcDevice == nullptr) {
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  const NTSTATUS status = ::readDeviceDescriptor(m_pLowerDriver, m_pcDevice->deviceDescriptor());
  if (!NT_SUCCESS(status)) {
    return status;
  }
  // After a stop the real-time thread ended; a start brings it back.
  if (!m_pcDevice->threadBank().isThreadRunning() && !m_pcDevice->startThreadBank()) {
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  m_pcDevice->loadMixerBinaries();
  readBusInterface();
  std::uint64_t unitId = 0;
  std::memcpy(&unitId, m_pcDevice->spanholtDeviceId(), sizeof unitId);
  mSettings.open(m_pcDevice->identity(), serviceKeyPath(), unitId, m_pcDevice->spanholtDeviceName(),
                 VLDevice::kDeviceNameBytes);
  if (mHighSpeed != 0) {
    mSettings.mCapabilities.setTypeFrom(m_pcDevice->deviceDescriptor());
  }
  m_pcDevice->inputRoute().setIdentity();
  m_pcDevice->outputRoute().setIdentity();
  if (mDriverSetupActive == 0) {
    loadSettingsWithRoutes();
  }
  const bool highSpeedOnFullSpeedPort = mSettings.mCapabilities.mNeedsHighSpeed != 0 && mHighSpeed == 0;
  if (highSpeedOnFullSpeedPort) {
    m_pcDevice->onHardwareDeviceFailure(STATUS_NOT_SUPPORTED);
  }
  m_pcDevice->readFirmwareVersion(mSettings.mCapabilities);
  m_pcDevice->clearStreamStartLoopCount();
  m_pcDevice->useStoredStreamingMode(mSettings.mStreamingMode);
  if (mFirmwareUpdater != 0) {
    mStarted = 1;
    return STATUS_SUCCESS;
  }
  NTSTATUS configured = readDescriptors();
  if (NT_SUCCESS(configured)) {
    configured = configureDevice(false);
    // A device that needs a high-speed port starts unconfigured on a full-speed one, with its failure recorded:
    // generic and control opens still reach it, and no audio child is made outside driver setup.
    if (!NT_SUCCESS(configured) && highSpeedOnFullSpeedPort && m_pcDevice->hasHardwareFailure() != 0) {
      Core::debugPrint("%s high-speed device on a full-speed port, not configured\n", "VLKernelDevice::startDevice");
      configured = STATUS_SUCCESS;
    }
  }
  if (!NT_SUCCESS(configured)) {
    return configured;
  }
  mStarted = 1;
  if (m_pcDevice->setRecorderRateAtStart()) {
    threadSleep(kRecorderSettleMs);
  }
  return createChildren();
}

void VLKernelDevice::markStopped() {
  // The requests of a running stream end before the configuration, and with it the device object, goes.
  if (m_pcDevice != nullptr && (m_pcDevice->isStreamingStarted() != 0 || !m_pcDevice->isocPoolsDrained())) {
    m_pcDevice->stopStreaming(1, "VLKernelDevice::markStopped");
  }
  deconfigureDevice();
  mStarted = 0;
  mStopPending = 0;
}

void VLKernelDevice::restartDevice() {
  markStopped();
  startDevice();
}

NTSTATUS VLKernelDevice::onQueryRemove(DriverDispatchData& data) {
  PIRP irp = data.mpIrp;
  if (mStarted == 0) {
    return skipDown(irp);
  }
  mRemovePending = 1;
  // Requests in flight need the lock to end, and none gets in while a remove is pending. Open files keep their
  // counts until they close, so the wait is bounded; the removal copes with files still open.
  data.releaseLockEarly();
  for (ULONG waited = 0; ioCount() > kQueryRemoveCountLimit && waited < kQueryRemoveWaitMs;
       waited += kQueryRemovePollMs) {
    threadSleep(kQueryRemovePollMs);
  }
  irp->IoStatus.Status = STATUS_SUCCESS;
  return passDown(irp);
}

NTSTATUS VLKernelDevice::onStopDevice(DriverDispatchData& data) {
  Core::debugPrint("IRP_MN_STOP_DEVICE\n");
  mStopPending = 1;
  detachAudioClients(false);
  cancelMidiIrps();
  if (m_pcDevice != nullptr) {
    m_pcDevice->stopStreaming(0, "IRP_MN_STOP_DEVICE");
  }
  // The real-time thread may be waiting for the dispatch lock: it is stopped without it, and the lock is taken
  // again for the rest of the stop.
  data.releaseLockEarly();
  if (m_pcDevice != nullptr) {
    m_pcDevice->stopThreadBank();
  }
  NTSTATUS status = STATUS_SUCCESS;
  {
    KeDispatchLock relocked(this, "IRP_MN_STOP_DEVICE");
    threadSleep(kStopSettleMs);
    markStopped();
    data.mpIrp->IoStatus.Status = status;
    status = passDown(data.mpIrp);
  }
  return status;
}

NTSTATUS VLKernelDevice::onQueryStop(PIRP irp) {
  if (mStarted == 0) {
    return skipDown(irp);
  }
  if (ioCount() > kQueryStopCountLimit) {
    return completeIrp(irp, STATUS_UNSUCCESSFUL);
  }
  mStopPending = 1;
  return passDown(irp);
}

NTSTATUS VLKernelDevice::onQueryCapabilities(PIRP irp) {
  forwardAndWait(m_pLowerDriver, irp, true);
  PDEVICE_CAPABILITIES capabilities = IoGetCurrentIrpStackLocation(irp)->Parameters.DeviceCapabilities.Capabilities;
  if (capabilities != nullptr) {
    capabilities->Removable = 1;
    capabilities->SurpriseRemovalOK = 1;
  }
  return completeIrp(irp, STATUS_SUCCESS);
}

NTSTATUS VLKernelDevice::onSurpriseRemoval(PIRP irp) {
  Core::debugPrint("IRP_MN_SURPRISE_REMOVAL\n");
  m_bSurpriseRemovalCalled = 1;
  surpriseRemovalPreparation();
  forwardAndWait(m_pLowerDriver, irp, true);
  completeIrp(irp, STATUS_SUCCESS);
  Core::debugPrint("SURPRISE_REMOVE exit status:%08X", 0);
  return STATUS_SUCCESS;
}

// The power requests of the function device. A system state becomes a device power request (D0 for the working
// state, D3 for every other); D3 unconfigures the device, and the return to D0 has the work thread cycle the port so
// that the bus builds the device again.
#include "engine/DriverDispatchData.h"
#include "frame/VLKernelDevice.h"
// After the kernel device, whose headers declare what it uses.
#include "engine/VLDevice.h"
#include "frame/KernelDeviceWorkCommands.h"
#include "nt/Power.h"
#include "pnp/PowerRequest.h"
#include "vncore/Trace.h"

NTSTATUS VLKernelDevice::onPowerIrp(DriverDispatchData& data) {
  Core::TraceScope trace(0, "VLKernelDevice::onPowerIrp", this);
  checkNotMainThread("VLKernelDevice::onPowerIrp");
  ioIncrement();
  PIRP irp = data.mpIrp;
  const IO_STACK_LOCATION& stack = *IoGetCurrentIrpStackLocation(irp);
  NTSTATUS status;
  if (stack.MinorFunction == IRP_MN_SET_POWER && stack.Parameters.Power.Type == SystemPowerState) {
    status = onSystemSetPower(irp, stack.Parameters.Power.State.SystemState);
  } else if (stack.MinorFunction == IRP_MN_SET_POWER && stack.Parameters.Power.Type == DevicePowerState) {
    status = onDeviceSetPower(irp, stack.Parameters.Power.State.DeviceState);
  } else {
    status = passPowerDown(irp);
  }
  ioDecrement();
  return status;
}

NTSTATUS VLKernelDevice::passPowerDown(PIRP irp) {
  IoCopyCurrentIrpStackLocationToNext(irp);
  PoStartNextPowerIrp(irp);
  return PoCallDriver(m_pLowerDriver, irp);
}

NTSTATUS VLKernelDevice::onSystemSetPower(PIRP irp, SYSTEM_POWER_STATE state) {
  POWER_STATE wanted;
  wanted.DeviceState = state == PowerSystemWorking ? PowerDeviceD0 : PowerDeviceD3;
  if (wanted.DeviceState == mDevicePowerState) {
    return passPowerDown(irp);
  }
  mpPendingSystemPowerIrp.store(irp, std::memory_order_release);
  ioIncrement();
  // Before the request: the device IRP may complete, and with it this one, before PoRequestPowerIrp returns.
  IoMarkIrpPending(irp);
  const NTSTATUS status =
      PoRequestPowerIrp(mpPhysicalDevice, IRP_MN_SET_POWER, wanted, completePendingPowerIrp, this, nullptr);
  if (status != STATUS_PENDING) {
    Core::debugPrint("%s PoRequestPowerIrp returned 0x%08X\n", "VLKernelDevice::onPowerIrp",
                     static_cast<unsigned>(status));
    mpPendingSystemPowerIrp.store(nullptr, std::memory_order_release);
    ioDecrement();
    passPowerDown(irp);
  }
  return STATUS_PENDING;
}

NTSTATUS VLKernelDevice::onDeviceSetPower(PIRP irp, DEVICE_POWER_STATE state) {
  const bool toD0 = PwrSetDevicePowerState(state);
  IoCopyCurrentIrpStackLocationToNext(irp);
  if (toD0) {
    IoSetCompletionRoutine(irp, PwrPowerIrp_CompletionToD0, this, TRUE, TRUE, TRUE);
  } else if (mLowPowerCountHeld.exchange(1, std::memory_order_acq_rel) == 0) {
    ioIncrement();  // one count per stay in low power, given back at the return to D0
  }
  PoStartNextPowerIrp(irp);
  const NTSTATUS status = PoCallDriver(m_pLowerDriver, irp);
  Core::debugPrint("PoCallDriver(m_pLowerDriver, pIrp) returned 0x%08X\n", static_cast<unsigned>(status));
  return status;
}

bool VLKernelDevice::PwrSetDevicePowerState(DEVICE_POWER_STATE state) {
  mDevicePowerState = state;
  if (state == PowerDeviceD3) {
    if (m_pcDevice != nullptr) {
      m_pcDevice->stopStreaming(1, "VLKernelDevice::PwrSetDevicePowerState");
    }
    detachAudioClients(false);
    deconfigureDevice();
    mPoweredDown = 1;
  }
  if (state != PowerDeviceD0) {
    POWER_STATE announced;
    announced.DeviceState = state;
    PoSetPowerState(deviceObject(), DevicePowerState, announced);
  }
  return state == PowerDeviceD0;
}

NTSTATUS VLKernelDevice::PwrPowerIrp_CompletionToD0(PDEVICE_OBJECT, PIRP irp, PVOID context) {
  auto* device = static_cast<VLKernelDevice*>(context);
  Core::debugPrint("VLKernelDevice::PwrPowerIrp_CompletionToD0\n");
  if (irp->PendingReturned) {
    IoMarkIrpPending(irp);
  }
  device->mDevicePowerState = PowerDeviceD0;
  irp->IoStatus.Status = STATUS_SUCCESS;
  POWER_STATE announced;
  announced.DeviceState = PowerDeviceD0;
  PoSetPowerState(device->deviceObject(), DevicePowerState, announced);
  if (device->mLowPowerCountHeld.exchange(0, std::memory_order_acq_rel) != 0) {
    // The cycle builds and waits for an IRP: it runs in the work thread, never here.
    if (!device->mWorkThread.queueCmd(kWorkCycleAfterPowerUp, "VLKernelDevice::PwrPowerIrp_CompletionToD0")) {
      device->mPoweredDown = 0;
      if (device->m_pcDevice != nullptr) {
        device->m_pcDevice->onHardwareDeviceFailure(STATUS_UNSUCCESSFUL);
      }
    }
    device->ioDecrement();
  }
  return STATUS_SUCCESS;
}

VOID VLKernelDevice::completePendingPowerIrp(PDEVICE_OBJECT, UCHAR, POWER_STATE, PVOID context,
                                             PIO_STATUS_BLOCK ioStatus) {
  auto* device = static_cast<VLKernelDevice*>(context);
  PIRP irp = device->mpPendingSystemPowerIrp.exchange(nullptr, std::memory_order_acq_rel);
  if (irp != nullptr) {
    irp->IoStatus.Status = ioStatus->Status;
    PoStartNextPowerIrp(irp);
    irp->IoStatus.Information = 0;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
  }
  device->ioDecrement();
}

void VLKernelDevice::cycleAfterPowerUp() {
  if (mRemoving == 0 && m_bSurpriseRemovalCalled == 0) {
    const NTSTATUS status = cyclePort();
    if (!NT_SUCCESS(status) && m_pcDevice != nullptr) {
      m_pcDevice->onHardwareDeviceFailure(status);
    }
  }
  // Back in D0: a failed cycle leaves a device that reports its failure, not one that refuses every open.
  mPoweredDown = 0;
}

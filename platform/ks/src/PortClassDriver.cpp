// The port class as the adapter driver's dispatch: plug and play and power for the adapter's devices.
#include <cstring>
#include <new>
#include <string>

#include "../../nt/src/DriverObjects.h"
#include "AdapterDevice.h"
#include "nt/DriverContext.h"
#include "nt/Ntddk.h"
#include "nt/ReferenceHandOver.h"

namespace ks {
namespace {

// Does nothing, but must be present: Windows does not unload a driver whose DriverUnload is null.
VOID unloadAdapterDriver(PDRIVER_OBJECT) {}

NTSTATUS complete(PIRP irp, NTSTATUS status) {
  irp->IoStatus.Status = status;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return status;
}

// Runs when the lower driver completes the IRP. The status returned halts completion at this
// point, so the IRP still belongs to passDownAndWait, whose caller must complete it again.
NTSTATUS onLowerDone(PDEVICE_OBJECT, PIRP, PVOID context) {
  KeSetEvent(static_cast<PKEVENT>(context), IO_NO_INCREMENT, FALSE);
  return STATUS_MORE_PROCESSING_REQUIRED;
}

NTSTATUS passDownAndWait(AdapterDevice& adapter, PIRP irp) {
  KEVENT done;
  KeInitializeEvent(&done, NotificationEvent, FALSE);
  // A completion routine is stored in the next stack location, so the parameters are copied there;
  // skipping, as passDown does, would leave no place for it.
  IoCopyCurrentIrpStackLocationToNext(irp);
  IoSetCompletionRoutine(irp, onLowerDone, &done, TRUE, TRUE, TRUE);
  // Any other return means the completion routine has already run. done lives on this stack, so a
  // pending IRP must be waited for before returning.
  if (IoCallDriver(adapter.lower(), irp) == STATUS_PENDING) {
    KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
  }
  return irp->IoStatus.Status;
}

// For requests that need no work afterwards: the lower driver reuses this stack location, and the
// IRP must not be touched again.
NTSTATUS passDown(AdapterDevice& adapter, PIRP irp) {
  IoSkipCurrentIrpStackLocation(irp);
  return IoCallDriver(adapter.lower(), irp);
}

// Devices start from the bottom up, so the adapter's own start routine runs only after the lower
// driver has succeeded; its result then becomes the IRP's.
NTSTATUS startDevice(AdapterDevice& adapter, PIRP irp) {
  NTSTATUS status = passDownAndWait(adapter, irp);
  if (NT_SUCCESS(status)) {
    status = adapter.startDevice()(adapter.device(), irp, nullptr);
  }
  return complete(irp, status);
}

// The device below answers the adapter's query for its physical device; the answer (a block of that driver's pool
// and its references) is handed to the adapter driver, which frees the list and keeps the device's reference.
NTSTATUS queryTargetRelation(AdapterDevice& adapter, PIRP irp) {
  const nt::DriverId requester = nt::currentDriver();
  const NTSTATUS status = passDownAndWait(adapter, irp);
  auto* answer = reinterpret_cast<PDEVICE_RELATIONS>(irp->IoStatus.Information);
  if (NT_SUCCESS(status) && answer != nullptr) {
    const nt::DriverId answerer =
        nt::detail::driverOfObject(adapter.lower()->DriverObject, "IoCallDriver", __builtin_return_address(0));
    const ULONG count = answer->Count;
    // DEVICE_RELATIONS already has room for one object: a Count of 3 adds two pointers, 1 adds
    // none, and 0 is kept from wrapping around in the unsigned subtraction.
    const SIZE_T bytes = sizeof(DEVICE_RELATIONS) + (count > 0 ? count - 1 : 0) * sizeof(PDEVICE_OBJECT);
    PDEVICE_RELATIONS copy = nullptr;
    {
      nt::DriverScope kernel(nt::DriverId::kernel);
      copy = static_cast<PDEVICE_RELATIONS>(ExAllocatePool(PagedPool, bytes));
      if (copy != nullptr) {
        memcpy(copy, answer, bytes);
        ExFreePool(answer);
      }
    }
    // If no copy could be had, the original list stays in the IRP as the answer and no references
    // are moved.
    if (copy != nullptr) {
      irp->IoStatus.Information = reinterpret_cast<ULONG_PTR>(copy);
      nt::detail::handOverReferences(answerer, static_cast<LONG_PTR>(count));
      nt::detail::handOverReferences(requester, -static_cast<LONG_PTR>(count));
    }
  }
  irp->IoStatus.Status = status;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return status;
}

// The subdevices go first, so that the adapter's objects still reach the device below as they are released.
NTSTATUS removeDevice(AdapterDevice* adapter, PIRP irp) {
  adapter->releaseSubdevices();
  // Both pointers are read now because they are needed after adapter is deleted.
  const PDEVICE_OBJECT device = adapter->device();
  const PDEVICE_OBJECT lower = adapter->lower();
  const NTSTATUS status = passDown(*adapter, irp);
  // Taken off the list before it is deleted, so that find does not return a freed adapter.
  AdapterDevice::remove(adapter);
  delete adapter;
  IoDetachDevice(lower);
  IoDeleteDevice(device);
  return status;
}

NTSTATUS dispatchPnp(PDEVICE_OBJECT device, PIRP irp) {
  AdapterDevice* adapter = AdapterDevice::find(device);
  if (adapter == nullptr) {
    return complete(irp, STATUS_INVALID_DEVICE_REQUEST);
  }
  switch (IoGetCurrentIrpStackLocation(irp)->MinorFunction) {
    case IRP_MN_START_DEVICE:
      return startDevice(*adapter, irp);
    case IRP_MN_REMOVE_DEVICE:
      return removeDevice(adapter, irp);
    case IRP_MN_QUERY_DEVICE_RELATIONS:
      if (IoGetCurrentIrpStackLocation(irp)->Parameters.QueryDeviceRelations.Type == TargetDeviceRelation) {
        return queryTargetRelation(*adapter, irp);
      }
      return passDown(*adapter, irp);
    // Requests not handled here go down with their status unchanged, so that the drivers below can
    // answer.
    default:
      return passDown(*adapter, irp);
  }
}

NTSTATUS dispatchPower(PDEVICE_OBJECT device, PIRP irp) {
  AdapterDevice* adapter = AdapterDevice::find(device);
  // Has to be called while the current stack location is still this driver's, hence before the IRP
  // is completed or skipped, and for unknown devices too.
  PoStartNextPowerIrp(irp);
  if (adapter == nullptr) {
    return complete(irp, STATUS_INVALID_DEVICE_REQUEST);
  }
  IoSkipCurrentIrpStackLocation(irp);
  return PoCallDriver(adapter->lower(), irp);
}

NTSTATUS dispatchSystemControl(PDEVICE_OBJECT device, PIRP irp) {
  AdapterDevice* adapter = AdapterDevice::find(device);
  return adapter != nullptr ? passDown(*adapter, irp) : complete(irp, STATUS_INVALID_DEVICE_REQUEST);
}

}  // namespace
}  // namespace ks

NTSTATUS PcInitializeAdapterDriver(PDRIVER_OBJECT DriverObject, PUNICODE_STRING, PDRIVER_ADD_DEVICE AddDevice) {
  if (DriverObject == nullptr || AddDevice == nullptr) {
    return STATUS_INVALID_PARAMETER;
  }
  DriverObject->DriverExtension->AddDevice = AddDevice;
  DriverObject->MajorFunction[IRP_MJ_PNP] = ks::dispatchPnp;
  DriverObject->MajorFunction[IRP_MJ_POWER] = ks::dispatchPower;
  DriverObject->MajorFunction[IRP_MJ_SYSTEM_CONTROL] = ks::dispatchSystemControl;
  DriverObject->DriverUnload = ks::unloadAdapterDriver;
  return STATUS_SUCCESS;
}

NTSTATUS PcAddAdapterDevice(PDRIVER_OBJECT DriverObject, PDEVICE_OBJECT PhysicalDeviceObject,
                            PCPFNSTARTDEVICE StartDevice, ULONG MaxObjects, ULONG DeviceExtensionSize) {
  if (DriverObject == nullptr || PhysicalDeviceObject == nullptr || StartDevice == nullptr || MaxObjects == 0) {
    return STATUS_INVALID_PARAMETER;
  }
  PDEVICE_OBJECT device = nullptr;
  NTSTATUS status = IoCreateDevice(DriverObject, DeviceExtensionSize, nullptr, FILE_DEVICE_UNKNOWN,
                                   FILE_AUTOGENERATED_DEVICE_NAME, FALSE, &device);
  if (!NT_SUCCESS(status)) {
    return status;
  }
  // The result is the device that was on top of the stack, which may be a filter above the
  // physical device, so the adapter is given both.
  const PDEVICE_OBJECT lower = IoAttachDeviceToDeviceStack(device, PhysicalDeviceObject);
  auto* adapter = lower != nullptr ? new (std::nothrow)
                                         ks::AdapterDevice(device, lower, PhysicalDeviceObject, StartDevice, MaxObjects)
                                   : nullptr;
  if (adapter == nullptr) {
    if (lower != nullptr) {
      IoDetachDevice(lower);
    }
    IoDeleteDevice(device);
    return lower == nullptr ? STATUS_NO_SUCH_DEVICE : STATUS_INSUFFICIENT_RESOURCES;
  }
  ks::AdapterDevice::add(adapter);
  // The I/O manager clears this flag itself only for devices made in DriverEntry; left set here,
  // it would keep others from opening or attaching to the device.
  device->Flags &= ~DO_DEVICE_INITIALIZING;
  return STATUS_SUCCESS;
}

// Supplies no miniport for any class; the out pointer is cleared so that a caller is not left with
// a stale one.
NTSTATUS PcNewMiniport(PMINIPORT* OutMiniport, REFCLSID) {
  if (OutMiniport != nullptr) {
    *OutMiniport = nullptr;
  }
  return STATUS_NOT_SUPPORTED;
}

NTSTATUS PcRegisterSubdevice(PDEVICE_OBJECT DeviceObject, PCWSTR Name, PUNKNOWN Unknown) {
  ks::AdapterDevice* adapter = ks::AdapterDevice::find(DeviceObject);
  if (adapter == nullptr || Name == nullptr) {
    return STATUS_INVALID_PARAMETER;
  }
  // The name is copied into a string, so the caller's buffer need not outlive the call.
  return adapter->registerSubdevice(std::u16string(Name), Unknown);
}

NTSTATUS PcRegisterPhysicalConnection(PDEVICE_OBJECT DeviceObject, PUNKNOWN FromUnknown, ULONG FromPin,
                                      PUNKNOWN ToUnknown, ULONG ToPin) {
  ks::AdapterDevice* adapter = ks::AdapterDevice::find(DeviceObject);
  if (adapter == nullptr) {
    return STATUS_INVALID_PARAMETER;
  }
  return adapter->registerConnection(FromUnknown, FromPin, ToUnknown, ToPin);
}

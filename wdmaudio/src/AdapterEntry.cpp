/*
 * Brings the audio adapter up under PortCls and takes it down again. DriverEntry hands AddDevice
 * to PortCls, AddDevice names StartDevice as the start routine, and StartDevice finds the physical
 * device object below the functional one, builds an MMEAdapter on it and runs its start. Unload is
 * chained: DriverEntry swaps DriverUnloadHook in for the routine PortCls installed and keeps that
 * one in gSavedUnload for the hook to call.
 */
#include "wdmaudio/AdapterEntry.h"

#include "nt/DbgPrint.h"
#include "nt/Irp.h"
#include "nt/KeEvent.h"
#include "nt/KeWait.h"
#include "nt/ObjectManager.h"
#include "nt/Pool.h"
#include "vncore/Trace.h"
#include "vncore/VnCore.h"
#include "wdmaudio/MMEAdapter.h"

namespace {

constexpr char kVersion[] = "2.9.93.1";
// The limit on subdevices that PortCls is told for one device; MMEAdapter::start registers two.
constexpr ULONG kMaxSubdevices = 3;

PDRIVER_UNLOAD gSavedUnload = nullptr;

// Stops the I/O manager from finishing the request, so that KeGetPdoFromFdo can still read its
// status and free it itself.
NTSTATUS moreProcessingRequired(PDEVICE_OBJECT, PIRP, PVOID context) {
  KeSetEvent(static_cast<PKEVENT>(context), IO_NO_INCREMENT, FALSE);
  return STATUS_MORE_PROCESSING_REQUIRED;
}

}  // namespace

extern "C" NTSTATUS DriverEntry(PDRIVER_OBJECT driverObject, PUNICODE_STRING registryPath) {
  Core::quietDebugOutput = 1;
  VnCore::init("MMEDriver");
  DbgPrint("LOAD DriverEntry (MME/KS/WDM) %s built:%s - %s\n", kVersion, __DATE__, __TIME__);
  const NTSTATUS status = PcInitializeAdapterDriver(driverObject, registryPath, AddDevice);
  // The comparison with DriverUnloadHook keeps the hook from being saved as its own predecessor,
  // which would make it call itself without end.
  if (driverObject != nullptr && NT_SUCCESS(status) && gSavedUnload == nullptr &&
      driverObject->DriverUnload != DriverUnloadHook) {
    gSavedUnload = driverObject->DriverUnload;
    driverObject->DriverUnload = DriverUnloadHook;
  }
  return status;
}

VOID DriverUnloadHook(PDRIVER_OBJECT driverObject) {
  DbgPrint("UNLOAD DriverUnload(MME/KS/WDM) %s built:%s - %s\n", kVersion, __DATE__, __TIME__);
  // PortCls unloads first, while the Core services are still up; Core::term comes last.
  if (gSavedUnload != nullptr) {
    gSavedUnload(driverObject);
  }
  gSavedUnload = nullptr;
  Core::term();
}

NTSTATUS AddDevice(PDRIVER_OBJECT driverObject, PDEVICE_OBJECT physicalDeviceObject) {
  Core::debugPrint("AddDevice - DriverObject:%p PhysicalDeviceObject:%p\n", static_cast<void*>(driverObject),
                   static_cast<void*>(physicalDeviceObject));
  return PcAddAdapterDevice(driverObject, physicalDeviceObject, StartDevice, kMaxSubdevices, 0);
}

// The object returned carries the reference that the PnP query took on it; the caller must drop it
// or pass it on. Null means no IRP, a failed query or an empty list.
PDEVICE_OBJECT KeGetPdoFromFdo(PDEVICE_OBJECT fdo) {
  PIRP irp = IoAllocateIrp(fdo->StackSize, FALSE);
  if (irp == nullptr) {
    return nullptr;
  }
  KEVENT done;
  KeInitializeEvent(&done, NotificationEvent, FALSE);
  // A PnP request has to start out as STATUS_NOT_SUPPORTED, so that a stack in which no driver
  // handles it reports just that.
  irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
  irp->IoStatus.Information = 0;
  irp->UserBuffer = nullptr;
  irp->Cancel = FALSE;
  IoSetCompletionRoutine(irp, moreProcessingRequired, &done, TRUE, TRUE, TRUE);
  PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
  next->MajorFunction = IRP_MJ_PNP;
  next->MinorFunction = IRP_MN_QUERY_DEVICE_RELATIONS;
  next->Parameters.QueryDeviceRelations.Type = TargetDeviceRelation;
  next->FileObject = nullptr;
  NTSTATUS status = IoCallDriver(fdo, irp);
  if (status == STATUS_PENDING) {
    // The event lives on this stack and the completion routine sets it, so a pending request must
    // finish before the function returns.
    KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
    status = irp->IoStatus.Status;
  }
  PDEVICE_OBJECT pdo = nullptr;
  auto* relations = reinterpret_cast<PDEVICE_RELATIONS>(irp->IoStatus.Information);
  if (status == STATUS_SUCCESS && relations != nullptr) {
    if (relations->Count > 0) {
      pdo = relations->Objects[0];
      // The first object's reference moves to the caller. The loop below drops the references on
      // the others, and the list itself goes back to the pool.
      relations->Objects[0] = nullptr;
    }
    for (ULONG index = 1; index < relations->Count; ++index) {
      if (relations->Objects[index] != nullptr) {
        ObfDereferenceObject(relations->Objects[index]);
      }
    }
    ExFreePool(relations);
  }
  IoFreeIrp(irp);
  return pdo;
}

NTSTATUS StartDevice(PDEVICE_OBJECT deviceObject, PIRP irp, PRESOURCELIST) {
  PDEVICE_OBJECT pdo = KeGetPdoFromFdo(deviceObject);
  if (pdo == nullptr) {
    DbgPrint("exit Error StartDevice - pPdo is NULL pFdo:%p Irp:%p\n", static_cast<void*>(deviceObject),
             static_cast<void*>(irp));
    return STATUS_INVALID_PARAMETER;
  }
  MMEAdapter* adapter = createMMEAdapter(deviceObject, pdo);
  if (adapter == nullptr) {
    DbgPrint("exit Error StartDevice - pcMMEAdapter is NULL DeviceObject:%p Irp:%p\n", static_cast<void*>(deviceObject),
             static_cast<void*>(irp));
    // With no adapter to own it, the reference on the PDO is dropped here; otherwise the adapter's
    // destructor does that.
    ObfDereferenceObject(pdo);
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  const NTSTATUS status = adapter->start(irp);
  // Gives up the creator's reference whether or not start succeeded; from here the adapter lives
  // only as long as another holder keeps it.
  adapter->Release();
  return status;
}

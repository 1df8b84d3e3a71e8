// tarvmidi's entry points: driver entry and its unload hook, AddDevice and the start of the MIDI adapter.
#include "ks/PortClass.h"
#include "nt/DbgPrint.h"
#include "nt/IrpFunctions.h"
#include "nt/KeEvent.h"
#include "nt/KeWait.h"
#include "nt/ObjectManager.h"
#include "nt/Pnp.h"
#include "nt/Pool.h"
#include "vncore/VnCore.h"
#include "wdmmidi/USBMidiAdapter.h"

namespace {

constexpr const char* kVersion = "2.9.93.1";
constexpr const char* kBuildDate = __DATE__;
constexpr const char* kBuildTime = __TIME__;
constexpr ULONG kMaxSubdevices = 2;

// The unload routine found in the driver object after port class initialisation; DriverUnload
// calls it in turn.
PDRIVER_UNLOAD gPortClassUnload = nullptr;

void DriverUnload(PDRIVER_OBJECT driverObject) {
  DbgPrint("UNLOAD DriverUnload(MIDI) %s built:%s - %s\n", kVersion, kBuildDate, kBuildTime);
  if (PDRIVER_UNLOAD portClassUnload = gPortClassUnload; portClassUnload != nullptr) {
    // Cleared before the call, so the saved routine runs at most once.
    gPortClassUnload = nullptr;
    portClassUnload(driverObject);
  }
  Core::term();
}

NTSTATUS signalOnCompletion(PDEVICE_OBJECT, PIRP, PVOID context) {
  KeSetEvent(static_cast<PKEVENT>(context), IO_NO_INCREMENT, FALSE);
  // Stops the I/O manager from completing the request further, which leaves the IRP with
  // KeGetPdoFromFdo to read and free.
  return STATUS_MORE_PROCESSING_REQUIRED;
}

// The physical device object below the functional one, referenced; null on any failure.
PDEVICE_OBJECT KeGetPdoFromFdo(PDEVICE_OBJECT functionalDevice) {
  PIRP irp = IoAllocateIrp(functionalDevice->StackSize, FALSE);
  if (irp == nullptr) {
    return nullptr;
  }
  // The event lives on this stack, so the function must not return while the request is pending.
  KEVENT done;
  KeInitializeEvent(&done, NotificationEvent, FALSE);
  // A PnP request has to start with this status; drivers that do not handle it pass it down
  // unchanged.
  irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
  irp->IoStatus.Information = 0;
  IoSetCompletionRoutine(irp, signalOnCompletion, &done, TRUE, TRUE, TRUE);
  PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
  next->MajorFunction = IRP_MJ_PNP;
  next->MinorFunction = IRP_MN_QUERY_DEVICE_RELATIONS;
  next->Parameters.QueryDeviceRelations.Type = TargetDeviceRelation;
  NTSTATUS status = IoCallDriver(functionalDevice, irp);
  // If the call did not pend, the returned status is already final and no wait is needed.
  if (status == STATUS_PENDING) {
    KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
    status = irp->IoStatus.Status;
  }
  PDEVICE_OBJECT physicalDevice = nullptr;
  auto* relations = reinterpret_cast<PDEVICE_RELATIONS>(irp->IoStatus.Information);
  if (status == STATUS_SUCCESS && relations != nullptr) {
    // Each object in the list carries a reference. The first one passes to the caller along with
    // its reference, and those of the others are dropped.
    for (ULONG i = 0; i < relations->Count; ++i) {
      if (i == 0) {
        physicalDevice = relations->Objects[0];
      } else {
        ObDereferenceObject(relations->Objects[i]);
      }
    }
    // Whoever sends the query owns the returned list and frees it.
    ExFreePool(relations);
  }
  IoFreeIrp(irp);
  return physicalDevice;
}

// Called by the port class when the device starts. Without the physical device object no adapter
// is created and the start fails.
NTSTATUS StartDevice(PDEVICE_OBJECT deviceObject, PIRP irp, PRESOURCELIST) {
  PDEVICE_OBJECT physicalDevice = KeGetPdoFromFdo(deviceObject);
  if (physicalDevice == nullptr) {
    DbgPrint("...exit Error StartDevice - pPdo is NULL pFdo:%p Irp:%p\n", deviceObject, irp);
    return STATUS_INVALID_PARAMETER;
  }
  USBMidiAdapter* adapter = createUSBMidiAdapter(deviceObject, physicalDevice, irp);
  if (adapter == nullptr) {
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  adapter->start();
  // Drops the creator's reference; from here the adapter lives on those held elsewhere, such as
  // the one from DMusMiniport::setAdapter.
  adapter->release();
  return STATUS_SUCCESS;
}

// The final 0 asks for the port class's default device extension size.
NTSTATUS AddDevice(PDRIVER_OBJECT driverObject, PDEVICE_OBJECT physicalDevice) {
  return PcAddAdapterDevice(driverObject, physicalDevice, StartDevice, kMaxSubdevices, 0);
}

}  // namespace

extern "C" [[gnu::visibility("default")]] NTSTATUS DriverEntry(PDRIVER_OBJECT driverObject,
                                                               PUNICODE_STRING registryPath) {
  VnCore::init("MidiDrv");
  DbgPrint("LOAD DriverEntry (MIDI) %s built:%s - %s\n", kVersion, kBuildDate, kBuildTime);
  const NTSTATUS status = PcInitializeAdapterDriver(driverObject, registryPath, AddDevice);
  // Hooks the unload routine only after successful initialisation. Comparing with DriverUnload
  // keeps the hook from saving itself, which would make it call itself on unload.
  if (driverObject != nullptr && NT_SUCCESS(status) && gPortClassUnload == nullptr &&
      driverObject->DriverUnload != DriverUnload) {
    gPortClassUnload = driverObject->DriverUnload;
    driverObject->DriverUnload = DriverUnload;
  }
  return status;
}

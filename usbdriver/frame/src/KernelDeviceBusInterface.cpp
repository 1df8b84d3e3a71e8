// The USBDI bus interface of the hub below: the bus context for the frame counter, and the high-speed test.
#include "frame/VLKernelDevice.h"
// After the kernel device, whose headers declare what it uses.
#include "engine/VLDevice.h"
#include "nt/KeEvent.h"
#include "nt/KeWait.h"
#include "nt/Pnp.h"
#include "vncore/Trace.h"

namespace {

NTSTATUS onQueryDone(PDEVICE_OBJECT, PIRP, PVOID context) {
  KeSetEvent(static_cast<PKEVENT>(context), 0, FALSE);
  // Stops further completion, so queryBusInterface still owns the IRP and can read its status and
  // free it.
  return STATUS_MORE_PROCESSING_REQUIRED;
}

}  // namespace

NTSTATUS VLKernelDevice::queryBusInterface(USHORT version, USB_BUS_INTERFACE_USBDI_V1& answer) {
  PIRP irp = IoAllocateIrp(static_cast<CCHAR>(m_pLowerDriver->StackSize + 1), FALSE);
  if (irp == nullptr) {
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
  next->MajorFunction = IRP_MJ_PNP;
  next->MinorFunction = IRP_MN_QUERY_INTERFACE;
  next->Parameters.QueryInterface.InterfaceType = &USB_BUS_INTERFACE_USBDI_GUID;
  // Version 1 only appends to the version 0 layout, so one answer buffer serves both; the size
  // says how much of it may be filled.
  next->Parameters.QueryInterface.Size =
      version == 0 ? sizeof(USB_BUS_INTERFACE_USBDI_V0) : sizeof(USB_BUS_INTERFACE_USBDI_V1);
  next->Parameters.QueryInterface.Version = version;
  next->Parameters.QueryInterface.Interface = reinterpret_cast<PINTERFACE>(&answer);
  next->Parameters.QueryInterface.InterfaceSpecificData = nullptr;
  // A PnP IRP must start with this status, so a query no driver handles comes back as a failure.
  irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
  KEVENT done;
  KeInitializeEvent(&done, NotificationEvent, FALSE);
  IoSetCompletionRoutine(irp, onQueryDone, &done, TRUE, TRUE, TRUE);
  if (IoCallDriver(m_pLowerDriver, irp) == STATUS_PENDING) {
    // The event lives on this stack, so the function must not return before the IRP completes.
    KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
  }
  const NTSTATUS status = irp->IoStatus.Status;
  IoFreeIrp(irp);
  return status;
}

void VLKernelDevice::readBusInterface() {
  // A known context means a reference is already held, and another query would take a second one.
  if (m_cBusInterface0.BusContext != nullptr) {
    Core::debugPrint("VLKernelDevice::queryControllerInterface() m_cBusInterface0.BusContext already known\n");
    return;
  }
  USB_BUS_INTERFACE_USBDI_V1 answer{};
  const bool version1 = NT_SUCCESS(queryBusInterface(1, answer));
  if (version1 && answer.IsDeviceHighSpeed != nullptr) {
    m_pcDevice->setHighSpeed(answer.IsDeviceHighSpeed(answer.BusContext) ? 1 : 0);
  } else {
    if (version1 && answer.InterfaceDereference != nullptr) {
      answer.InterfaceDereference(answer.BusContext);  // the unused answer's reference
    }
    // Wipes what version 1 left before the version 0 query, which has no high-speed test;
    // m_pcDevice then keeps the speed it already had.
    answer = {};
    if (!NT_SUCCESS(queryBusInterface(0, answer))) {
      Core::debugPrint("VLKernelDevice::readBusInterface no bus interface\n");
      return;
    }
  }
  mHighSpeed = m_pcDevice->isHighSpeed();
  // Copies the version 0 members alone, and with them the reference that releaseBusInterface gives
  // back.
  USB_BUS_INTERFACE_USBDI_V0 base{};
  base.Size = sizeof base;
  base.Version = answer.Version;
  base.BusContext = answer.BusContext;
  base.InterfaceReference = answer.InterfaceReference;
  base.InterfaceDereference = answer.InterfaceDereference;
  base.GetUSBDIVersion = answer.GetUSBDIVersion;
  base.QueryBusTime = answer.QueryBusTime;
  base.SubmitIsoOutUrb = answer.SubmitIsoOutUrb;
  base.QueryBusInformation = answer.QueryBusInformation;
  setBusInterface(base);
}

void VLKernelDevice::releaseBusInterface() {
  if (m_cBusInterface0.InterfaceDereference != nullptr) {
    m_cBusInterface0.InterfaceDereference(m_cBusInterface0.BusContext);
  }
  // Clearing makes a second release do nothing and lets readBusInterface query again.
  m_cBusInterface0 = {};
}

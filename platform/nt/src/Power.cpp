#include "nt/Power.h"

#include "nt/Irp.h"

NTSTATUS PoCallDriver(PDEVICE_OBJECT DeviceObject, PIRP Irp) {
  return IoCallDriver(DeviceObject, Irp);
}

VOID PoStartNextPowerIrp(PIRP) {}

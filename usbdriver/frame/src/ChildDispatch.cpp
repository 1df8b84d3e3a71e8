#include "frame/ChildDispatch.h"

#include "nt/Power.h"

namespace {

NTSTATUS completeUnhandled(PIRP irp) {
  const NTSTATUS status = irp->IoStatus.Status;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return status;
}

}  // namespace

NTSTATUS childPnpIrp(DriverDispatchData& data) {
  return completeUnhandled(data.mpIrp);
}

NTSTATUS childPowerIrp(DriverDispatchData& data) {
  PoStartNextPowerIrp(data.mpIrp);
  return completeUnhandled(data.mpIrp);
}

NTSTATUS childInternalIrp(DriverDispatchData& data) {
  data.mpIrp->IoStatus.Information = 0;
  data.mpIrp->IoStatus.Status = STATUS_NOT_SUPPORTED;
  return completeUnhandled(data.mpIrp);
}

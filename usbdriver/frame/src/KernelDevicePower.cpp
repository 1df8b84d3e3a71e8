// The power requests of the function device: passed down the stack.
#include "engine/DriverDispatchData.h"
#include "frame/VLKernelDevice.h"
#include "nt/Power.h"
#include "vncore/Trace.h"

NTSTATUS VLKernelDevice::onPowerIrp(DriverDispatchData& data) {
  Core::TraceScope trace(0, "VLKernelDevice::onPowerIrp", this);
  checkNotMainThread("VLKernelDevice::onPowerIrp");
  ioIncrement();
  PIRP irp = data.mpIrp;
  IoCopyCurrentIrpStackLocationToNext(irp);
  PoStartNextPowerIrp(irp);
  const NTSTATUS status = PoCallDriver(m_pLowerDriver, irp);
  ioDecrement();
  return status;
}

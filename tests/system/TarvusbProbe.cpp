// tarvusb with one more entry point for the system tests: the port operations of one of its function devices,
// called under its dispatch lock, as the driver's own request paths call them.
#include "frame/KeDispatchLock.h"
#include "frame/VLKernelDevice.h"
#include "nt/DeviceObject.h"

enum TarvusbProbeOperation : ULONG { kProbePortStatus, kProbeResetPort, kProbeCyclePort };

extern "C" [[gnu::visibility("default")]] NTSTATUS tarvusbProbePortOperation(PDEVICE_OBJECT functionDevice,
                                                                             ULONG operation, ULONG* portStatus) {
  auto* device = static_cast<VLKernelDevice*>(functionDevice->DeviceExtension);
  KeDispatchLock lock(device, "tarvusbProbePortOperation");
  switch (operation) {
    case kProbePortStatus:
      return device->getPortStatus(*portStatus);
    case kProbeResetPort:
      return device->resetPort();
    case kProbeCyclePort:
      return device->cyclePort();
    default:
      return STATUS_INVALID_PARAMETER;
  }
}

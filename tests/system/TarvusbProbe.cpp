// tarvusb with entry points for the system tests: the port operations of one of its function devices, called
// under its dispatch lock as the driver's own request paths call them, and the streaming pipes its model holds.
#include <cstring>
#include <iterator>

#include "engine/UsbEndpoint.h"
#include "engine/VLDevice.h"
#include "frame/KeDispatchLock.h"
#include "frame/VLKernelDevice.h"
#include "frame/VlDriverSM.h"
#include "nt/DeviceObject.h"
#include "nt/Irql.h"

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

// The endpoint address of each streaming pipe of the device model, in VLDevice::kStreamPipes order (0: none).
extern "C" [[gnu::visibility("default")]] NTSTATUS tarvusbProbeStreamPipes(PDEVICE_OBJECT functionDevice,
                                                                           UCHAR* addresses, ULONG count) {
  auto* device = static_cast<VLKernelDevice*>(functionDevice->DeviceExtension);
  KeDispatchLock lock(device, "tarvusbProbeStreamPipes");
  if (device->device() == nullptr || count < std::size(VLDevice::kStreamPipes)) {
    return STATUS_INVALID_PARAMETER;
  }
  for (ULONG i = 0; i < std::size(VLDevice::kStreamPipes); ++i) {
    const UsbEndpoint* pipe = device->device()->pipe(VLDevice::kStreamPipes[i]);
    addresses[i] = pipe != nullptr ? pipe->address() : 0;
  }
  return STATUS_SUCCESS;
}

// The manufacturer, product and serial-number texts of the device model, each into 256 bytes of texts.
extern "C" [[gnu::visibility("default")]] NTSTATUS tarvusbProbeDeviceTexts(PDEVICE_OBJECT functionDevice, char* texts,
                                                                           ULONG size) {
  auto* device = static_cast<VLKernelDevice*>(functionDevice->DeviceExtension);
  KeDispatchLock lock(device, "tarvusbProbeDeviceTexts");
  VLDevice* model = device->device();
  if (model == nullptr || size < 3 * VLDevice::kDeviceTextBytes) {
    return STATUS_INVALID_PARAMETER;
  }
  const char* sources[] = {model->manufacturerText(), model->productText(), model->serialNumberText()};
  for (ULONG i = 0; i < std::size(sources); ++i) {
    std::memcpy(texts + i * VLDevice::kDeviceTextBytes, sources[i], VLDevice::kDeviceTextBytes);
  }
  return STATUS_SUCCESS;
}

// One period of the real-time service as far as client streams go, at DISPATCH_LEVEL as the service runs: frames
// more input in the shared ring, then the attach of waiting stream files, then the period signal.
extern "C" [[gnu::visibility("default")]] NTSTATUS tarvusbProbeStreamPeriod(PDEVICE_OBJECT functionDevice,
                                                                            ULONG frames) {
  auto* device = static_cast<VLKernelDevice*>(functionDevice->DeviceExtension);
  VLDevice* model = device->device();
  VlDriverSM* block = model != nullptr ? model->driverSM() : nullptr;
  if (block == nullptr) {
    return STATUS_INVALID_PARAMETER;
  }
  KIRQL oldIrql;
  KeRaiseIrql(DISPATCH_LEVEL, &oldIrql);
  block->inputRing().writeSilence(frames, 0);
  model->rtsAttachPendingFiles();
  model->rtsSignalReadyFiles(block->inputRing());
  KeLowerIrql(oldIrql);
  return STATUS_SUCCESS;
}

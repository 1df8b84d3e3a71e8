/*
 * Fills in and empties the header of a device extension; only setting it returns the dispatch gate
 * to 0.
 */
#include "engine/KeDeviceExtension.h"

void KeDeviceExtension::setHeader(ULONG extensionSize, PDEVICE_OBJECT deviceObject, VLKernelDevice* kernelDevice) {
  mExtensionSize = extensionSize;
  mpDeviceObject = deviceObject;
  mpKernelDevice = kernelDevice;
  mDispatchGate = 0;
}

void KeDeviceExtension::clearHeader() {
  mExtensionSize = 0;
  mpDeviceObject = nullptr;
  mpKernelDevice = nullptr;
}

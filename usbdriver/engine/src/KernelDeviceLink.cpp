// The period service of a kernel device without children: the ready files are signalled.
#include "engine/KernelDeviceLink.h"

#include "engine/VLDevice.h"

void KernelDeviceLink::servicePeriod(VLDevice& device, const AudioSMView& inputRing) {
  device.rtsSignalReadyFiles(inputRing);
}

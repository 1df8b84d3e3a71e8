#include "KernelSettings.h"

#include "ServiceSettings.h"
#include "VLDeviceManager.h"
#include "VLWinDevice.h"

namespace {

VLWinDevice* currentOf(VLDeviceManager* manager) {
  return manager != nullptr ? manager->currentDevice() : nullptr;
}

}  // namespace

bool readPerformanceMode(VLDeviceManager* manager, PerformanceMode& out) {
  out.setDefaults();
  VLWinDevice* device = currentOf(manager);
  return device != nullptr ? device->readPerformanceData(out) : readServicePerformanceMode(out);
}

bool writePerformanceMode(VLDeviceManager* manager, const PerformanceMode& mode) {
  VLWinDevice* device = currentOf(manager);
  return device != nullptr ? device->writePerformanceData(mode) : writeServicePerformanceMode(mode);
}

bool readDefaultBufferSize(VLDeviceManager* manager, BufferSizeSetting& out) {
  VLWinDevice* device = currentOf(manager);
  return device != nullptr ? device->readBufferSizeSetting(out) : readServiceBufferSize(out);
}

bool writeDefaultBufferSize(VLDeviceManager* manager, BufferSizeSetting& setting) {
  VLWinDevice* device = currentOf(manager);
  return device != nullptr ? device->writeBufferSizeSetting(setting) : writeServiceBufferSize(setting);
}

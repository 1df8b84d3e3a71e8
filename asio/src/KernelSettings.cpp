/*
 * Each function asks the manager for a device lease and uses the device if the lease holds one,
 * else the service's stored settings. The lease is a local variable, so it lasts until the device
 * call in the return statement has finished.
 */
#include "KernelSettings.h"

#include "ServiceSettings.h"
#include "VLDeviceManager.h"
#include "VLWinDevice.h"

bool readPerformanceMode(VLDeviceManager* manager, PerformanceMode& out) {
  // Done before either source is tried, so that the mode starts from defined values even if
  // neither can be read.
  out.setDefaults();
  const VLDeviceManager::DeviceLease device(manager);
  return device ? device->readPerformanceData(out) : readServicePerformanceMode(out);
}

bool writePerformanceMode(VLDeviceManager* manager, const PerformanceMode& mode) {
  const VLDeviceManager::DeviceLease device(manager);
  return device ? device->writePerformanceData(mode) : writeServicePerformanceMode(mode);
}

bool readDefaultBufferSize(VLDeviceManager* manager, BufferSizeSetting& out) {
  const VLDeviceManager::DeviceLease device(manager);
  return device ? device->readBufferSizeSetting(out) : readServiceBufferSize(out);
}

bool writeDefaultBufferSize(VLDeviceManager* manager, BufferSizeSetting& setting) {
  const VLDeviceManager::DeviceLease device(manager);
  return device ? device->writeBufferSizeSetting(setting) : writeServiceBufferSize(setting);
}

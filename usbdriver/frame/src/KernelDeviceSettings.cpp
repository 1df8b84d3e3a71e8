// The device's settings as the registry keeps them: loaded and saved together with the model's two route
// tables, and saved whole (controls and mixer binaries as well) whenever the model asks and when it goes.
#include "frame/VLKernelDevice.h"
// After the kernel device, whose headers declare what it uses.
#include "engine/VLDevice.h"

void VLKernelDevice::loadSettingsWithRoutes() {
  if (m_pcDevice == nullptr) {
    mSettings.loadAll(nullptr, nullptr);
    return;
  }
  mSettings.loadAll(m_pcDevice->inputRoute().mMap, m_pcDevice->outputRoute().mMap);
}

void VLKernelDevice::saveSettingsWithRoutes() {
  if (m_pcDevice == nullptr) {
    mSettings.saveAll(nullptr, nullptr);
    return;
  }
  mSettings.saveAll(m_pcDevice->inputRoute().mMap, m_pcDevice->outputRoute().mMap);
}

void VLKernelDevice::persistSettings() {
  saveSettingsWithRoutes();
  mSettings.saveControls(nullptr);
  if (m_pcDevice != nullptr) {
    m_pcDevice->saveMixerBinaries();
  }
}

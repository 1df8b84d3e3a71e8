// The device-controls rows: the mixer block read, and a client's block applied and kept. The client's block is
// the kernel copy taken before the handler runs; the stored block is the driver's description with the
// client's values only.
#include <cstddef>
#include <cstring>

#include "IoControlHandlers.h"
#include "devices/DeviceNames.h"
#include "devices/UacMixer.h"
#include "engine/VLDevice.h"
#include "frame/ClientRecords.h"
#include "frame/SettingsStore.h"
#include "frame/VendorOrClassRequest.h"
#include "nt/GuardedAccess.h"
#include "vncore/Trace.h"

namespace {

constexpr ULONG kMixerRequestTries = 5;
constexpr UCHAR kClassSetRequest = 0x21;
constexpr UCHAR kSetCur = 0x01;
constexpr USHORT kMuteControl = 0x0100;
// Feature unit 18 of the M18, muted until the driver unmutes it at every set-up.
constexpr USHORT kM18MixUnit = 0x1200;

// The mixer's requests through the kernel device's control requests.
class KernelControlPort final : public UacControlPort {
 public:
  explicit KernelControlPort(VLKernelDevice& device) : mDevice(device) {}
  bool request(UCHAR requestType, UCHAR request, USHORT value, USHORT index, void* data, ULONG length) override {
    ULONG transferred = length;
    return NT_SUCCESS(mDevice.deviceRequest(static_cast<UCHAR>(requestType & control::kDeviceToHost),
                                            static_cast<UCHAR>(requestType & 0x60),
                                            static_cast<UCHAR>(requestType & 0x1F), request, value, index, data,
                                            transferred, false, kMixerRequestTries, false));
  }

 private:
  VLKernelDevice& mDevice;
};

void takeGroupValues(UacControlGroup& stored, const UacControlGroup& values) {
  stored.mSelected = values.mSelected;
  for (ULONG i = 0; i < UacControlGroup::kControls; ++i) {
    UacMixerControl& control = stored.mControls[i];
    control.mMute = values.mControls[i].mMute;
    control.mNotGang = values.mControls[i].mNotGang;
    for (ULONG v = 0; v < UacMixerControl::kVolumes; ++v) {
      control.mVolume[v].mCurrent = values.mControls[i].mVolume[v].mCurrent;
    }
  }
}

// The current block with the applied values: selections, switches, mutes, NotGang flags and volumes.
DeviceControls storedBlock(const DeviceControls& current, const DeviceControls& applied) {
  DeviceControls stored = current;
  takeGroupValues(stored.mOutputs, applied.mOutputs);
  takeGroupValues(stored.mInputs, applied.mInputs);
  takeGroupValues(stored.mMonitor, applied.mMonitor);
  stored.mSync.mSelection = applied.mSync.mSelection;
  stored.mInputMonitoringAsioControlled = applied.mInputMonitoringAsioControlled;
  stored.mInputMonitoringOn = applied.mInputMonitoringOn;
  stored.mRoutingAccess = applied.mRoutingAccess;
  return stored;
}

// The reply word is the one thing written back into the caller's block.
NTSTATUS writeRestarted(IoControlRequest& request, std::uint32_t restarted) {
  return nt::guardedCopyToUser(static_cast<UCHAR*>(request.userOutput) + offsetof(DeviceControls, mRestarted),
                               &restarted, sizeof restarted);
}

}  // namespace

NTSTATUS IoControlHandlers::getDeviceControls(VLKernelDevice& device, IoControlRequest& request) {
  std::memcpy(request.systemBuffer, &device.settings().mControls, sizeof(DeviceControls));
  request.information = sizeof(DeviceControls);
  return STATUS_SUCCESS;
}

NTSTATUS IoControlHandlers::setDeviceControls(VLKernelDevice& device, IoControlRequest& request) {
  if (device.m_pcDevice == nullptr || request.record == nullptr) {
    return STATUS_INVALID_DEVICE_STATE;
  }
  DeviceControls requested;
  std::memcpy(&requested, request.record, sizeof requested);
  SettingsStore& settings = device.settings();
  KernelControlPort port(device);
  bool changed = false;
  bool restart = false;
  UacMixer::applyState(port, device.m_pcDevice->identity(), settings.mControls, requested, changed, restart);
  if (!changed) {
    return writeRestarted(request, 0);
  }
  DeviceControls stored = storedBlock(settings.mControls, requested);
  stored.mRestarted = 0;
  settings.mControls = stored;
  device.saveSettingsWithRoutes();
  settings.saveControls(nullptr);
  device.m_pcDevice->stcNotify(NotificationCode::kDeviceControls, 0);
  if (restart) {
    restartForSelectors(device, stored);
  }
  return writeRestarted(request, restart ? 1 : 0);
}

// The selectors choose the rate requests of the device, which takes them only with a new configuration.
void IoControlHandlers::restartForSelectors(VLKernelDevice& device, const DeviceControls& stored) {
  VLDevice& model = *device.m_pcDevice;
  model.setRateSelectors(stored.mInputs.mSelected, stored.mSync.mSelection);
  model.clearSuspendedMark();
  model.stopStreaming(1, "VLDevice::setSelectors");
  model.setRateByClassRequests();
  model.setRateByClassRequests();
  device.resetPortAndReconfigure();
  model.setRateByClassRequests();
  model.setRateByClassRequests();
}

// A failed device keeps the block it had: its requests would only be repeated to no answer.
void IoControlHandlers::prepareDeviceControls(VLKernelDevice& device) {
  if (device.m_pcDevice == nullptr || device.m_pcDevice->hasHardwareFailure() != 0) {
    return;
  }
  SettingsStore& settings = device.settings();
  KernelControlPort port(device);
  const DeviceIdentity identity = device.m_pcDevice->identity();
  if (identity.is(DeviceLabels::M18) && device.m_pcDevice->controlInterface() != nullptr) {
    UCHAR unmuted = 0;
    port.request(kClassSetRequest, kSetCur, kMuteControl, kM18MixUnit, &unmuted, sizeof unmuted);
  }
  DeviceControls fresh;
  UacMixer::describeDevice(port, identity, fresh, device.m_pcDevice->getDeviceInfoRecord(false));
  settings.mControls = fresh;
  settings.loadControls(&fresh);
  const std::uint32_t loaded = fresh.mSavedLoaded;
  bool changed = false;
  bool restart = false;
  UacMixer::applyState(port, identity, settings.mControls, fresh, changed, restart);
  if (changed) {
    settings.mControls = storedBlock(settings.mControls, fresh);
  }
  settings.mControls.mSavedLoaded = loaded;
}

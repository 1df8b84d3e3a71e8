// A client's stream format applied: checked, stored and saved, then brought to the device by a rate change, a
// device restart or a port reset with a new configuration.
#include "devices/BytesPerSample.h"
#include "devices/StreamControlLists.h"
#include "engine/KernelDeviceLink.h"
#include "engine/VLDevice.h"
#include "records/DeviceSettings.h"
#include "vncore/Trace.h"

namespace {

using namespace StreamControlLists;

constexpr ULONG kMaxChannels = 32;

bool sameFormat(const ChannelSettings& a, const ChannelSettings& b) {
  return a.mSampleRate == b.mSampleRate && a.mInChannels == b.mInChannels && a.mOutChannels == b.mOutChannels &&
         a.mConfiguration == b.mConfiguration && a.mInResolution == b.mInResolution &&
         a.mOutResolution == b.mOutResolution;
}

void logRecord(const char* step, const ChannelSettings& channels) {
  Core::debugPrint("%s %p m_cSettings.mDeviceSettings.channels sr:%d in:%d/%d out:%d/%d\n", step,
                   static_cast<const void*>(&channels), static_cast<int>(channels.mSampleRate),
                   static_cast<int>(channels.mInChannels), static_cast<int>(channels.mInResolution),
                   static_cast<int>(channels.mOutChannels), static_cast<int>(channels.mOutResolution));
}

}  // namespace

ULONG VLDevice::clampChannels(ULONG channels) {
  return channels > kMaxChannels ? kMaxChannels : channels;
}

NTSTATUS VLDevice::setChannels(ChannelSettings& requested) {
  if (m_cKernelDevice == nullptr) {
    return STATUS_INVALID_DEVICE_STATE;
  }
  DeviceSettings& settings = m_cKernelDevice->deviceSettings();
  ChannelSettings& current = settings.mChannels;
  Core::debugPrint("VLDevice::setChannels sr:%d in:%d/%d out:%d/%d\n", static_cast<int>(requested.mSampleRate),
                   static_cast<int>(requested.mInChannels), static_cast<int>(requested.mInResolution),
                   static_cast<int>(requested.mOutChannels), static_cast<int>(requested.mOutResolution));
  // The record comes from a client: its counts and its rate are made ones the device can take before use.
  requested.mInChannels = clampChannels(requested.mInChannels);
  requested.mOutChannels = clampChannels(requested.mOutChannels);
  if (requested.mInChannels == 0) {
    requested.mInResolution = current.mInResolution;
  }
  if (requested.mOutChannels == 0) {
    requested.mOutResolution = current.mOutResolution;
  }
  const ULONG forcedRate = settings.mMode.mForcedRate;
  const bool forcedRateApplies = (isTrellisCompatible() && !hasDigitalInput()) || isListed(kForcedRate, identity());
  if (forcedRateApplies && forcedRate != 0 && forcedRate != requested.mSampleRate) {
    Core::debugPrint("MODIFY FREQUENCY FROM:%d TO:%d\n", static_cast<int>(requested.mSampleRate),
                     static_cast<int>(forcedRate));
    requested.mSampleRate = forcedRate;
  }
  // A rate the device does not offer is not taken; the rest of the record still is, and the answer says so.
  NTSTATUS status = STATUS_SUCCESS;
  if (!offersRate(requested.mSampleRate)) {
    Core::debugPrint("VLDevice::setChannels rate %u not offered, keeping %u\n",
                     static_cast<unsigned>(requested.mSampleRate), static_cast<unsigned>(current.mSampleRate));
    requested.mSampleRate = current.mSampleRate;
    status = STATUS_INVALID_PARAMETER;
  }
  if (sameFormat(requested, current)) {
    return status;
  }
  ChannelSettings rateOnly = current;
  rateOnly.mSampleRate = requested.mSampleRate;
  const bool onlyRateChanged = sameFormat(rateOnly, requested);
  const bool configurationChanged = requested.mConfiguration != current.mConfiguration;
  if (requested.mInChannels == 0) {
    requested.mInResolution = requested.mOutResolution;
  }
  if (requested.mOutChannels == 0) {
    requested.mOutResolution = requested.mInResolution;
  }
  if ((requested.mInChannels != 0 && bytesPerSampleFromBits(requested.mInResolution) == 0) ||
      (requested.mOutChannels != 0 && bytesPerSampleFromBits(requested.mOutResolution) == 0)) {
    return STATUS_INVALID_PARAMETER;
  }
  const ULONG previousRate = current.mSampleRate;
  // A running stream becomes a suspended one, which the change resumes; an earlier suspension is taken over.
  if (mStream.isStreamingStarted() != 0) {
    mStream.suspend("VLDevice::setChannels");
  } else {
    mStream.release();
  }
  mAsyncPort.stopRead(mStream.isSuspended());
  stopStreaming(1, "VLDevice::setChannels");
  current = requested;
  m_cKernelDevice->persistSettings();
  if (!configurationChanged && !isListed(kReconfigure, identity())) {
    if (onlyRateChanged && isListed(kRateOnly, identity())) {
      return applyRateOnly(previousRate, requested.mSampleRate) ? status : STATUS_UNSUCCESSFUL;
    }
    m_cKernelDevice->persistSettings();
    Core::debugPrint("------------ CALLING RESTART DEVICE\n");
    logRecord("3", current);
    mStream.mbFrequencySet = 0;
    m_cKernelDevice->holdMidiUrbs();
    logRecord("4", current);
    m_cKernelDevice->restartDevice();
    logRecord("5", current);
    m_cKernelDevice->releaseMidiUrbs();
    logRecord("6", current);
    return status;
  }
  if (!isListed(kKeepsFrequencyFlag, identity())) {
    mStream.mbFrequencySet = 0;
  }
  m_cKernelDevice->holdMidiUrbs();
  if (isListed(kDeconfigureFirst, identity())) {
    m_cKernelDevice->deconfigureDevice();
  }
  m_cKernelDevice->resetPortAndReconfigure();
  m_cKernelDevice->releaseMidiUrbs();
  return status;
}

// The rate alone changes on the running configuration; a stream that clients still use starts again at once.
bool VLDevice::applyRateOnly(ULONG previousRate, ULONG rate) {
  const bool wasStreaming = mStream.isSuspended() != 0;
  m_cKernelDevice->deviceSettings().mChannels.mSampleRate = 0;
  const bool taken = setSampleRate(rate);
  if (!taken) {
    m_cKernelDevice->deviceSettings().mChannels.mSampleRate = previousRate;
    m_cKernelDevice->persistSettings();
  }
  mStream.release();
  if (wasStreaming && mAttachedClients.count() > 0) {
    startStreaming();
  }
  return taken;
}

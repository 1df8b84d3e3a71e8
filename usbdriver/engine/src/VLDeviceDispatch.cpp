// The property requests of the generic dispatch request: the code ranges, who may send which code, and the codes
// that change the device's settings, routing, buffer size, stream format and streaming mode.
#include <algorithm>
#include <cstddef>
#include <iterator>

#include "engine/KernelDeviceLink.h"
#include "engine/VLDevice.h"
#include "records/DeviceSettings.h"
#include "records/DispatchRecord.h"
#include "vncore/Trace.h"

namespace {

constexpr LONG kLastTableCode = 56;
constexpr LONG kNoOperationCode = 4711;

// Codes that change the device's state: reconfiguration, settings, routing, codec registers, foot switch, stereo
// mix, channel maps, buffer size, device name, streaming mode.
constexpr LONG kChangingCodes[] = {1, 3, 5, 9, 11, 14, 24, 26, 34, 36, 40, 42, 44, 46, 49, 51, 56};
// Codec registers and channel maps, served by dispatchDeviceControl.
constexpr LONG kDeviceControlCodes[] = {35, 36, 43, 44, 46, 47};
// The device control requests, served by dispatchControlRequest.
constexpr LONG kControlRequestCodes[] = {3, 5, 14, 24, 26, 31, 42, 51};
// The TQ4XX status and the foot switch, served by dispatchZvControl.
constexpr LONG kZvControlCodes[] = {38, 39, 40};
// Served by onDispatchStreaming, not here.
constexpr LONG kFirstStreamingCode = 27;
constexpr LONG kLastStreamingCode = 30;

template <std::size_t N>
bool listed(const LONG (&codes)[N], LONG code) {
  return std::find(std::begin(codes), std::end(codes), code) != std::end(codes);
}

}  // namespace

bool VLDevice::dispatchChangesState(LONG code) {
  return listed(kChangingCodes, code);
}

NTSTATUS VLDevice::onDispatch(DispatchRecord& record) {
  const LONG code = record.mCode;
  if (code == kNoOperationCode) {
    return STATUS_SUCCESS;
  }
  // The code is signed: everything outside 0..56 is refused, negative codes too.
  if (code < 0 || code > kLastTableCode || (code >= kFirstStreamingCode && code <= kLastStreamingCode)) {
    return STATUS_INVALID_PARAMETER;
  }
  if (m_cKernelDevice == nullptr) {
    return STATUS_INVALID_DEVICE_STATE;
  }
  if (listed(kDeviceControlCodes, code)) {
    return dispatchDeviceControl(record);
  }
  if (listed(kControlRequestCodes, code)) {
    return dispatchControlRequest(record);
  }
  if (listed(kZvControlCodes, code)) {
    return dispatchZvControl(record);
  }
  DeviceSettings& settings = m_cKernelDevice->deviceSettings();
  return dispatchChangesState(code) ? dispatchChange(record, settings) : dispatchRead(record, settings);
}

NTSTATUS VLDevice::dispatchChange(DispatchRecord& record, DeviceSettings& settings) {
  switch (record.mCode) {
    case 1:
      return reconfigureForClient();
    case 9: {
      Core::debugPrint("EPT_SetCurrentConfig\n");
      ChannelSettings requested{.mSampleRate = record.word(1),
                                .mInChannels = record.word(2),
                                .mOutChannels = record.word(4),
                                .mConfiguration = settings.mChannels.mConfiguration,
                                .mInResolution = record.word(3),
                                .mOutResolution = record.word(5)};
      return setChannels(requested);
    }
    case 11: {
      const PerformanceMode pair{.mUsbLen = record.word(1), .mUsbNum = record.word(2)};
      onSetPerformanceData(pair);
      m_cKernelDevice->persistSettings();
      record.setWord(1, settings.mPerformance.mUsbLen);
      record.setWord(2, settings.mPerformance.mUsbNum);
      return STATUS_SUCCESS;
    }
    case 34:
      return setRouteEntry(record, settings);
    case 49:
      return setBufferSizeForClient(record, settings);
    case 56:
      record.setWord(1, setStreamingMode(record.word(1)));
      return STATUS_SUCCESS;
    default:
      return STATUS_INVALID_PARAMETER;
  }
}

// A stream that runs is suspended first, so that no transfer is in flight on the pipes the configuration drops,
// and resumed on the new configuration unless the configuration resumed it already.
NTSTATUS VLDevice::reconfigureForClient() {
  suspendStreaming();
  const NTSTATUS status = m_cKernelDevice->reconfigureDevice();
  if (mStream.isSuspended() != 0) {
    resumeStreaming();
  }
  return status;
}

// Entry (w2 AND 31) of the input (w1 not 0) or output map := w3, a channel of that direction.
NTSTATUS VLDevice::setRouteEntry(DispatchRecord& record, const DeviceSettings& settings) {
  const bool input = record.word(1) != 0;
  const ULONG entry = record.word(2) & (ChannelRoute::kMaxChannels - 1);
  const ULONG value = record.word(3);
  const ULONG channels = std::min<ULONG>(input ? settings.mChannels.mInChannels : settings.mChannels.mOutChannels,
                                         ChannelRoute::kMaxChannels);
  if (value >= channels) {
    Core::debugPrint("VLDevice::onDispatch route entry %u := %u refused, %u channels\n", static_cast<unsigned>(entry),
                     static_cast<unsigned>(value), static_cast<unsigned>(channels));
    return STATUS_INVALID_PARAMETER;
  }
  if (input) {
    mInputRoute.mMap[entry] = value;
    return STATUS_SUCCESS;
  }
  mOutputRoute.mMap[entry] = value;
  chooseIsocOutEncoder(settings.mChannels, settings.mMode, m_cKernelDevice->capabilities());
  return STATUS_SUCCESS;
}

NTSTATUS VLDevice::setBufferSizeForClient(DispatchRecord& record, DeviceSettings& settings) {
  const BufferSizeSetting old = settings.mBufferSize;
  BufferSizeSetting pair{.mDefBufferSize = record.word(1), .mDefBufferSizeForce = record.word(2)};
  settings.setBufferSize(pair);
  settings.clamp();
  record.setWord(1, settings.mBufferSize.mDefBufferSize);
  record.setWord(2, settings.mBufferSize.mDefBufferSizeForce);
  if (settings.mBufferSize.mDefBufferSize != old.mDefBufferSize ||
      settings.mBufferSize.mDefBufferSizeForce != old.mDefBufferSizeForce) {
    stcNotify(8, 0);
  }
  return STATUS_SUCCESS;
}

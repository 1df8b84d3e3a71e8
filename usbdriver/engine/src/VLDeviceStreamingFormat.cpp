// The streaming format set-up: PCM formats, isochronous converters and the input post-processor.
#include "devices/DeviceNames.h"
#include "engine/KernelDeviceLink.h"
#include "engine/UsbEndpoint.h"
#include "engine/UsbInterface.h"
#include "engine/VLDevice.h"
#include "records/DeviceSettings.h"
#include "records/ModeSettings.h"
#include "vncore/Trace.h"

namespace {

constexpr ULONG kRiaaCodecSelectorBit = 0x02;

}  // namespace

IsocFormatContext VLDevice::formatContext(const ChannelSettings& channels, const ModeSettings& mode,
                                          const DeviceCapabilities& capabilities) const {
  return makeIsocFormatContext(identity(), mbHighSpeed, channels, mode, mTq4xxData, capabilities, mOutputRoute);
}

void VLDevice::prepareStreamingFormat(CCHAR stackSize, const ChannelSettings& channels, ModeSettings& mode,
                                      const DeviceCapabilities& capabilities) {
  mode.mForcedRate = 0;
  mStream.mbFormatPending = 0;
  if (mStream.hasHardwareFailure() != 0) {
    Core::debugPrint("VLDevice::prepareStreamingFormat - hardware failure %08X\n",
                     static_cast<unsigned>(mStream.hardwareFailureStatus()));
    return;
  }
  updateZvInputSelector(nullptr, false);
  WM8776LoadFromRegistry();
  selectIdleAlternateSettings();
  prepareControlRequests();
  const IsocFormatContext context = formatContext(channels, mode, capabilities);
  const WireChannels wire = wireChannelsFor(context);
  mInputFormat.init(context.inChannels, wire.input, context.inResolution);
  mOutputFormat.init(context.outChannels, wire.output, context.outResolution);
  mIsoOutEncoder = chooseIsocOutEncoderFor(context);
  chooseInputRouting(context, mInputRoute);
  // The codecs' input selection as the registry load just cached it.
  chooseRiaaFilters(context, codecInputSelection());
  mIsoInDecoder = chooseIsocInDecoderFor(context);
  // The blocks keep what still fits the speed and the stack; a block in flight is left as it is.
  setIrpPoolsHighSpeed(stackSize);
  bindIsocPools();
  // The transfer blocks of the bulk and interrupt modes get their packets for this configuration's pipes.
  if (mPipes.pipe(StreamPipe::bulkIn) != nullptr || mPipes.pipe(StreamPipe::bulkOut) != nullptr) {
    allocateBulkIrps(stackSize);
  }
  mInterruptAudioIn.allocateIrps(stackSize);
  mInterruptAudioOut.allocateIrps(stackSize);
  // The device's class controls are set before a suspended stream starts again.
  if (m_cKernelDevice != nullptr) {
    m_cKernelDevice->prepareDeviceControls();
  }
  resendStoredRate();
  prepareZv(stackSize);
  // The vendor port's request blocks exist from here on, so that an open allocates nothing.
  mAsyncPort.allocateRBs(stackSize, mbHighSpeed,
                         m_cKernelDevice != nullptr ? m_cKernelDevice->lowerDeviceObject() : nullptr);
  // A start, not a resume: the frame pattern is built again for the new formats.
  if (mStream.isSuspended() != 0) {
    clearSuspendedMark();
    startStreaming();
  }
}

// These devices take the stored rate only when it is sent again after the configuration; a rate they refuse
// leaves the stored one as it was.
void VLDevice::resendStoredRate() {
  const DeviceIdentity device = identity();
  if (m_cKernelDevice == nullptr ||
      !(device.is(DeviceKeys::X58) || device.is(DeviceKeys::X62) || device.is(DeviceKeys::X63) ||
        device.is(DeviceKeys::X64))) {
    return;
  }
  ULONG& stored = m_cKernelDevice->deviceSettings().mChannels.mSampleRate;
  const ULONG rate = stored;
  stored = 0;
  if (!setSampleRate(rate)) {
    stored = rate;
  }
}

// A pipe of another kind leaves its pool unbound, so that no pool keeps a pipe of an earlier configuration.
void VLDevice::bindIsocPools() {
  const auto bind = [](VLIsocRBPool& pool, UsbEndpoint* pipe, const char* name) {
    if (!pool.setPipe(pipe)) {
      Core::debugPrint("VLDevice::prepareStreamingFormat - %s pool refused its pipe\n", name);
    }
  };
  bind(mIsocInPool, mPipes.pipe(StreamPipe::isocIn) != nullptr && mPipes.pipe(StreamPipe::isocIn)->isIsocIn() ? mPipes.pipe(StreamPipe::isocIn) : nullptr, "input");
  bind(mIsocOutPool, mPipes.pipe(StreamPipe::isocOut) != nullptr && mPipes.pipe(StreamPipe::isocOut)->isIsocOut() ? mPipes.pipe(StreamPipe::isocOut) : nullptr, "output");
  bind(mFeedbackPool, mPipes.pipe(StreamPipe::feedback), "feedback");
  bind(mKeepAlivePool, mPipes.pipe(StreamPipe::keepAlive), "keep-alive");
}

void VLDevice::chooseIsocOutEncoder(const ChannelSettings& channels, const ModeSettings& mode,
                                    const DeviceCapabilities& capabilities) {
  mIsoOutEncoder = chooseIsocOutEncoderFor(formatContext(channels, mode, capabilities));
}

void VLDevice::chooseInputPostprocessor(const ChannelSettings& channels, const ModeSettings& mode,
                                        const DeviceCapabilities& capabilities, const CodecInputSelection& codecs) {
  const IsocFormatContext context = formatContext(channels, mode, capabilities);
  chooseInputRouting(context, mInputRoute);
  chooseRiaaFilters(context, codecs);
}

void VLDevice::chooseRiaaFilters(const IsocFormatContext& context, const CodecInputSelection& codecs) {
  static const char* const kLogs[2] = {"RIAA filter channel 1+2\n", "RIAA filter channel 3+4\n"};
  for (VnQuadPoleFilterFn& filter : mpRiaaFilterFns) {
    filter = nullptr;
  }
  if (!context.highSpeed || !context.identity.is(DeviceKeys::V15)) {
    return;
  }
  for (ULONG k = 0; k < 2; ++k) {
    if (codecs.cached[k] && (codecs.value[k] & kRiaaCodecSelectorBit) != 0) {
      Core::debugPrint("%s", kLogs[k]);
      mpRiaaFilterFns[k] = mRiaaFilters[k].createRIAA(context.rate, context.inChannels, true, 2 * k);
    }
  }
}

UsbEndpoint* VLDevice::hidReportEndpoint() const {
  const UsbInterface* hid = hidInterface();
  return hid != nullptr ? hid->findInterruptInEndpoint() : nullptr;
}

void VLDevice::WM8776LoadFromRegistry() {
  mCodecs.WM8776LoadFromRegistry(identity().is(DeviceKeys::V15));
}

void VLDevice::onCodecInputSelectorChanged(void* device) {
  VLDevice& self = *static_cast<VLDevice*>(device);
  if (self.m_cKernelDevice == nullptr) {
    return;
  }
  const DeviceSettings& settings = self.m_cKernelDevice->deviceSettings();
  self.chooseInputPostprocessor(settings.mChannels, settings.mMode, self.m_cKernelDevice->capabilities(),
                                self.codecInputSelection());
}

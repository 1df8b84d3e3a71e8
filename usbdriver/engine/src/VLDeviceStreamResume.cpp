// The resume of streaming: every ring, queue and counter of the stream set up again, then the mode the pipes
// give started.
#include "devices/DeviceCapabilities.h"
#include "engine/KernelDeviceLink.h"
#include "engine/UsbEndpoint.h"
#include "engine/UsbInterface.h"
#include "engine/VLDevice.h"
#include "frame/VendorOrClassRequest.h"
#include "frame/VlDriverSM.h"
#include "records/DeviceSettings.h"
#include "vncore/Trace.h"

namespace {

constexpr LONG kLoopBackPrimeSamples = 500;
constexpr ULONG kStartBulkOutBlocksPerSecond = 4410;
constexpr ULONG kDefaultBulkOutFramesPerBlock = 10;

}  // namespace

void VLDevice::resumeStreaming() {
  // Every way out of a resume ends the suspension: a later start is never refused for it.
  const bool began = mStream.begin("VLDevice::resumeStreaming");
  resumeStream();
  if (began) {
    mStream.settle();
  }
}

void VLDevice::resumeStream() {
  Core::debugPrint("VLDevice::resumeStreaming iip:%p iop:%p bip:%p bop:%p intip:%p intop:%p\n",
                   static_cast<void*>(mPipes.pipe(StreamPipe::isocIn)), static_cast<void*>(mPipes.pipe(StreamPipe::isocOut)), static_cast<void*>(mPipes.pipe(StreamPipe::bulkIn)),
                   static_cast<void*>(mPipes.pipe(StreamPipe::bulkOut)), static_cast<void*>(mPipes.pipe(StreamPipe::interruptIn)),
                   static_cast<void*>(mPipes.pipe(StreamPipe::interruptOut)));
  Core::debugPrint("mStreamStartLoopCount is :%d\n", static_cast<int>(mStream.startLoopCount()));
  for (AudioLoopBackQ& queue : mChannelLoopBack) {
    queue.init();
  }
  if (!resumeChecks()) {
    return;
  }
  resetStreamRings();
  // Every attached client takes the new rings: it becomes ready again at its next attach.
  resynchronizeAttachedFiles();
  if (isTrellisCompatible()) {
    setStreamFrequencies();
  }
  if (m_cKernelDevice != nullptr) {
    DeviceSettings& settings = m_cKernelDevice->deviceSettings();
    // The whole performance record, the buffer size with it, is held to its ranges first.
    settings.clamp();
    mStreamingParams.init(settings.mPerformance.mUsbLen, settings.mPerformance.mUsbNum, mbHighSpeed);
  }
  mRtsCurrentFrame = 0;
  rtsResetService();
  mbAttachPending = 1;
  mBulkInSequence = 1;
  mBulkOutSequence = 1;
  mHeadedOutputCounter = 0;
  stcNotify(1, m_cKernelDevice != nullptr ? m_cKernelDevice->deviceSettings().mChannels.mSampleRate : 0);
  mStream.mbStartPhase = 1;
  mBulkOutBlocksPerSecond = kStartBulkOutBlocksPerSecond;
  if (!resetIsocPools()) {
    return;
  }
  if (isVostrelSpanholt1()) {
    sendSpanholtResolutions();
    writePellar4ChannelMaps();
  }
  startStreamingMode(chooseStreamingMode());
  const ULONG rate = m_cKernelDevice != nullptr ? m_cKernelDevice->deviceSettings().mChannels.mSampleRate : 0;
  const ULONG framesPerBlock =
      mRtsBulkOutFramesPerBlock != 0 ? mRtsBulkOutFramesPerBlock : kDefaultBulkOutFramesPerBlock;
  mBulkOutBlocksPerSecond = rate / framesPerBlock;
}

bool VLDevice::resumeChecks() {
  if (isVostrelSpanholt()) {
    const USHORT expected = isVostrelSpanholt1() ? 3 : 1;
    if (mDeviceDescriptor.bcdDevice != expected) {
      Core::debugPrint("---unsupported bcd device: %04X, expected:%04X\n",
                       static_cast<unsigned>(mDeviceDescriptor.bcdDevice), static_cast<unsigned>(expected));
      return false;
    }
  }
  if (mpDriverSM == nullptr) {
    return false;
  }
  // The pools and counters are set up again below: never while a request of the last stream is still out.
  if (!waitIsocPoolsDrained("VLDevice::resumeStreaming")) {
    Core::debugPrint("VLDevice::resumeStreaming refused: requests of the last stream still pending\n");
    return false;
  }
  if (mpDMAAudioInBuffer == nullptr) {
    Core::debugPrint("mpDMAAudioInBuffer is NULL\n");
    return false;
  }
  if (mpPrivateDataInBuffer == nullptr) {
    Core::debugPrint("mpPrivateDataInBuffer is NULL\n");
    return false;
  }
  return true;
}

void VLDevice::resetStreamRings() {
  const ChannelSettings* channels = m_cKernelDevice != nullptr ? &m_cKernelDevice->deviceSettings().mChannels : nullptr;
  mHeadLoopBack.reset();
  mHeadLoopBack.writeSilence(kLoopBackPrimeSamples);
  for (ULONG i = 0; i < kVirtualCableQueues; ++i) {
    for (AudioLoopBackQ* queue : {&mVirtualCableInLoopBack[i], &mVirtualCableOutLoopBack[i]}) {
      queue->reset();
      queue->writeSilence(kLoopBackPrimeSamples);
    }
  }
  if (m_cKernelDevice != nullptr) {
    m_cKernelDevice->clearStreamingDone();
  }
  clearLevelMeters();
  mTq4xxMixer.clearGainMatrix();
  const LONG window = channels != nullptr ? static_cast<LONG>(channels->mSampleRate) : 0;
  mFrameDiffCounter.init(&mStreamingParams.mStreamingOMax, window);
  const ULONG extraBytes = isVostrelSpanholt1() ? 2 : (isVostrelSpanholt2() ? 4 : 0);
  if (channels != nullptr) {
    // The ring takes 1 to 32 channels; a stream without input keeps a stereo ring for its clients' clock.
    const ULONG inChannels = channels->mInChannels;
    const ULONG ringChannels = inChannels >= 1 && inChannels <= 32 ? inChannels : 2;
    mpDriverSM->inputRing().init(&mpDriverSM->shared().mInputRing, ringChannels, 0, channels->mSampleRate, extraBytes,
                                 AudioSMView::Positions::Private);
  }
}

// Spanholt generation 1: the resolution of each selected streaming interface by vendor request.
void VLDevice::sendSpanholtResolutions() {
  if (m_cKernelDevice == nullptr) {
    return;
  }
  const ChannelSettings& channels = m_cKernelDevice->deviceSettings().mChannels;
  Core::debugPrint("Spanholt: config:%d freq:%d in:%d/%d out:%d/%d\n", static_cast<int>(channels.mConfiguration),
                   static_cast<int>(channels.mSampleRate), static_cast<int>(channels.mInChannels),
                   static_cast<int>(channels.mInResolution), static_cast<int>(channels.mOutChannels),
                   static_cast<int>(channels.mOutResolution));
  constexpr ULONG kTries = 2;
  if (UsbInterface* in = inInterface()) {
    deviceVendorOut(control::kToInterface, 0, static_cast<USHORT>(channels.mInResolution), in->interfaceNumber(),
                    nullptr, 0, kTries, false);
  }
  if (UsbInterface* out = outInterface()) {
    deviceVendorOut(control::kToInterface, 0, static_cast<USHORT>(channels.mOutResolution), out->interfaceNumber(),
                    nullptr, 0, kTries, false);
  }
}

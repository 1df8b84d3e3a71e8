// The TQ481 software output mix: the clients' right-justified samples through the premixer's gain matrix, whose
// live gains ramp towards the block's premixer, then the output encoder. Up to DISPATCH_LEVEL; no allocation.
#include <algorithm>
#include <cstring>

#include "CodecBatch.h"
#include "devices/DeviceLists.h"
#include "engine/KernelDeviceLink.h"
#include "engine/VLDevice.h"
#include "engine/VLDeviceFile.h"
#include "kernel/ClientOutputMixer.h"
#include "records/DeviceSettings.h"
#include "vncore/Trace.h"

namespace {

// Turns the clients' playback samples into encoded output bytes, a chunk at a time. Each round of
// rtsFetchOutputMixed fills the host buffer from the sole client or from the mix of several, sends
// it through the gain matrix in tq481Mix and encodes the result behind the bytes already written.
// The chunk size keeps a round within the mixer's output buffer. Where no audio can be had, the
// caller still gets a full-length block of zeros.
constexpr std::uint8_t kStereoMixSwitch = 0x10;
constexpr ULONG kMeteredChannels = 32;

}  // namespace

// The first list is tested first, and its switch bit alone decides: a clear bit means software
// mix. The second list needs the kernel device for its mode; without one the answer is false.
bool VLDevice::usesSoftwareMix() const {
  const DeviceIdentity device = identity();
  if (isListed(DeviceLists::kTq4xxSwitchModeModels, device)) {
    return (mTq4xxData.mSwitches & kStereoMixSwitch) == 0;
  }
  if (isListed(DeviceLists::kTq49kModels, device) && m_cKernelDevice != nullptr) {
    return !mTq4xxData.isStereoMixMode(device, m_cKernelDevice->deviceSettings().mMode);
  }
  return false;
}

// Returns the mixer's own output buffer, which the next call overwrites, or null when either
// buffer is missing. Channels must not be 0, as it is a divisor below.
const LONG* VLDevice::tq481Mix(ULONG channels, const char* name, const LONG* source, ULONG sourceSamples,
                               ULONG frames) {
  const ULONG configured = mSWChannels;
  if (configured != channels) {
    Core::debugPrint("VLDevice::%s mDeviceData.mOuts.mSWChannels is:%d\n", name, static_cast<int>(configured));
  }
  LONG* output = mTq4xxMixer.output();
  if (output == nullptr || source == nullptr) {
    return nullptr;
  }
  // Whatever the configured channel count, neither buffer is read or written past its end.
  const ULONG widest = std::max(channels, configured);
  // With 4 channels, 8 configured and 4096 source samples, the source allows 4096 / 8 = 512
  // frames; the output buffer may lower that further.
  frames = std::min({frames, sourceSamples / widest, mTq4xxMixer.outputSamples() / channels});
  scanOutputPeaks24(source, std::min(configured, kMeteredChannels), frames);
  // The gains move once per call, before any row is mixed, so all rows of a block share one set of
  // gains. The ramp is told no frame count, so smaller chunks mean more ramp steps for the same
  // audio.
  mTq4xxMixer.rampLive();
  const GainMatrix& live = mTq4xxMixer.live();
  for (ULONG r = 0; r < channels; ++r) {
    // The output is interleaved: row r starts at sample r and steps by the channel count.
    DspMixer::mixRow(output + r, source, frames, live.mGain[r], channels);
  }
  return output;
}

const LONG* VLDevice::tq481Mixer_2CH(const LONG* source, ULONG sourceSamples, ULONG frames) {
  return tq481Mix(2, "tq481Mixer_2CH", source, sourceSamples, frames);
}

const LONG* VLDevice::tq481Mixer_4CH(const LONG* source, ULONG sourceSamples, ULONG frames) {
  return tq481Mix(4, "tq481Mixer_4CH", source, sourceSamples, frames);
}

const LONG* VLDevice::tq481Mixer_6CH(const LONG* source, ULONG sourceSamples, ULONG frames) {
  return tq481Mix(6, "tq481Mixer_6CH", source, sourceSamples, frames);
}

// Returns the bytes produced, and 0 for a missing destination or a zero frame size. The read
// position is only read here; moving it on is left to the caller.
ULONG VLDevice::rtsFetchOutputMixed(UCHAR* destination, ULONG capacity, ULONG frames) {
  const ULONG frameBytes = mOutputFormat.mBytesPerFrame;
  if (destination == nullptr || frameBytes == 0) {
    return 0;
  }
  // Only whole frames are produced: a capacity of 1000 bytes at 6 bytes a frame gives at most 166
  // frames, 996 bytes.
  frames = std::min(frames, capacity / frameBytes);
  const ULONG hostChannels = mOutputFormat.mHostChannels;
  // Dividing by the largest channel count makes a chunk fit the mixer's output whichever of the
  // three mixers runs.
  const ULONG chunkLimit = std::min(rtsOutputChunkFrames(), DspMixer::kOutputSamples / DspMixer::kMaxChannels);
  if (mpOutputHostBuffer == nullptr || chunkLimit == 0 || hostChannels == 0 || mIsoOutEncoder == nullptr) {
    std::memset(destination, 0, std::size_t{frames} * frameBytes);
    return frames * frameBytes;
  }
  std::int32_t* host = mpOutputHostBuffer;
  ULONG fetched = 0;
  ULONG written = 0;
  CodecBatch batch;
  batch.begin();
  while (fetched < frames) {
    const ULONG chunk = std::min(frames - fetched, chunkLimit);
    const ULONG position = mOutputReadPosition + fetched;
    if (mAttachedClients.count() <= 1) {
      ObjectList::Reader files(mAttachedClients);
      auto* file = static_cast<VLDeviceFile*>(files.at(0));
      if (file == nullptr || file->isFileReady() == 0) {
        mRtsNoFileLog.note("!pcFile || !pcFile->m_bIsFileReady\n");
        // This clears the block from its start, so chunks already encoded in this call become
        // silent too.
        std::memset(destination, 0, std::size_t{frames} * frameBytes);
        return frames * frameBytes;
      }
      if (!file->readOutput(host, nullptr, position, chunk, hostChannels, copyingWith(copySamples), nullptr)) {
        // A failed read silences only this chunk, which still passes through the mixer, so
        // metering and gain ramp carry on.
        std::memset(host, 0, std::size_t{chunk} * hostChannels * sizeof(std::int32_t));
      }
    } else {
      mixClientOutputsUnclipped(mAttachedClients, host, position, chunk, hostChannels);
    }
    mRtsNoFileLog.clear();
    const LONG* mixed = hostChannels == 2   ? tq481Mixer_2CH(host, kOutputHostSamples, chunk)
                        : hostChannels == 4 ? tq481Mixer_4CH(host, kOutputHostSamples, chunk)
                                            : tq481Mixer_6CH(host, kOutputHostSamples, chunk);
    if (mixed == nullptr) {
      // Unlike the missing-client case, the chunks encoded so far are kept and only the rest is
      // zeroed.
      std::memset(destination + written, 0, std::size_t{frames - fetched} * frameBytes);
      return frames * frameBytes;
    }
    const IsoCodecArgs args{destination + written, mixed, chunk * mOutputFormat.mWireChannels, capacity - written};
    mIsoOutEncoder(&args);
    written += chunk * frameBytes;
    fetched += chunk;
  }
  return written;
}

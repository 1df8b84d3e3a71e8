// VLAsioDriver: the latencies it reports, from the latency model and the current device.
#include "LatencyModel.h"
#include "VLAsioDriver.h"
#include "VLDeviceManager.h"
#include "VLWinDevice.h"

namespace {

// The bounds of a host buffer in frames, the same range that largestBuffer offers.
constexpr uint32_t kMinBuffer = 32;
constexpr uint32_t kMaxBuffer = 4096;

DeviceIdentity identityOf(const VLWinDevice& device) {
  const DeviceIdentityHead& head = device.identity();
  return DeviceIdentity(head.idVendor, head.idProduct, head.bcdDevice);
}

// An interrupt-transfer stream busy, or a switchable device in streaming mode 1.
bool interruptFlagOf(const VLWinDevice& device) {
  return device.interruptStreamingConfigured() || device.streamingMode() == 1;
}

}  // namespace

// Computes in the device's rate first and lets applyArsCorrection turn the figures into the host's
// rate. When a device is there but its status cannot be read, the old latencies stand, so nothing
// counts as changed and the host hears nothing.
void VLAsioDriver::updateLatencies(bool notify) {
  const LatencyRecord before = mLatencies;
  const auto device = useDevice();
  DeviceSettings status{};
  if (!device) {
    // Without a device the model still follows the host's buffer size: no identity, firmware 0, no interrupts.
    calcLatencies(mSettings.mPerformance, DeviceIdentity(), 0, mLatencies, currentRate(), false);
  } else if (device->readStatusBlock(status)) {
    calcLatencies(status.mPerformance, identityOf(*device), device->firmwareVersion(), mLatencies,
                  status.mChannels.mSampleRate, interruptFlagOf(*device));
    applyArsCorrection(status.mChannels.mSampleRate);
  }
  const ASIOCallbacks* callbacks = mpCallbacks.load();
  // Only the two latencies the host can ask for are compared; a new output offset alone is not
  // reported.
  const bool changed =
      mLatencies.inputLatency != before.inputLatency || mLatencies.outputLatency != before.outputLatency;
  if (!notify || !changed || callbacks == nullptr) {
    return;
  }
  // A host that has no asioMessage, or answers 0 to the latency message, is asked for a reset
  // instead.
  if (callbacks->asioMessage == nullptr || callbacks->asioMessage(kAsioLatenciesChanged, 0, nullptr, nullptr) == 0) {
    requestReset(0);
  }
}

// Adds to the figures in place, so it must follow a fresh calcLatencies; a second run would count
// the converters twice. For 96000 over 48000 with 128 frames, d = 16 and e = 16, an input latency
// of 200 becomes 200 + 64 + 16 = 280 device frames, then 560 at the host's rate.
void VLAsioDriver::applyArsCorrection(uint32_t statusRate) {
  const uint32_t rate = currentRate();
  const ArsConverterEntry& in = maArsInput[0];
  const ArsConverterEntry& out = maArsOutput[0];
  if (rate == statusRate || statusRate == 0 || in.handle == nullptr || in.inputRate != statusRate ||
      in.outputRate != rate || in.pQueues != &mpArsQueues[0] || out.inputRate == 0) {
    return;
  }
  const uint32_t frames = mLatencies.bufferFrames;
  const uint32_t d = in.delayFrames;
  // The output converter's delay is scaled from the host's rate to the device's, so that all sums
  // below are in device frames.
  const uint32_t e = out.delayFrames * out.outputRate / out.inputRate;
  mLatencies.outputOffset += d + e + frames;
  mLatencies.inputLatency += frames / 2 + d;
  mLatencies.outputLatency += frames / 2 + e;
  const auto device = useDevice();
  if (device && device->outputBlock() != nullptr) {
    device->outputBlock()->mTriggerFrames = frames;
  }
  // Multiplying first keeps the fraction in integer arithmetic: 300 * 44100 / 48000 gives 275,
  // while dividing first would give 0.
  mLatencies.inputLatency = mLatencies.inputLatency * rate / statusRate;
  mLatencies.outputLatency = mLatencies.outputLatency * rate / statusRate;
}

void VLAsioDriver::previewLatencies(uint32_t modeIndex, uint32_t rate, LatencyRecord& record, DeviceSettings* status) {
  // A size out of range is replaced by the driver's current one, and the clamp below catches the
  // case where that is out of range too. Asking for 16 with the driver at 256 previews 256; with
  // the driver at 0 it previews 32.
  if (record.bufferFrames < kMinBuffer || record.bufferFrames > kMaxBuffer) {
    record.bufferFrames = mLatencies.bufferFrames;
  }
  record.bufferFrames = record.bufferFrames < kMinBuffer   ? kMinBuffer
                        : record.bufferFrames > kMaxBuffer ? kMaxBuffer
                                                           : record.bufferFrames;
  DeviceSettings preview{};
  const auto device = useDevice();
  const bool read = device && device->readStatusBlock(preview);
  // Without a readable status the preview assumes two channels each way at 24 bits, starting from
  // a cleared record.
  if (!read) {
    preview = DeviceSettings{};
    preview.mChannels.mInChannels = 2;
    preview.mChannels.mOutChannels = 2;
    preview.mChannels.setInResolution(24);
    preview.mChannels.setOutResolution(24);
  }
  // Rate and mode are set after the read so that the caller's choice replaces the device's present
  // one.
  preview.mChannels.mSampleRate = rate;
  setPerformanceModeByIndex(preview.mPerformance, modeIndex);
  // Tests the device and not the read: a device whose status failed still supplies its identity
  // and firmware version.
  if (device) {
    calcLatencies(preview.mPerformance, identityOf(*device), device->firmwareVersion(), record, rate,
                  interruptFlagOf(*device));
  } else {
    calcLatencies(preview.mPerformance, DeviceIdentity(), 0, record, rate, false);
  }
  if (status != nullptr) {
    *status = preview;
  }
}

// Takes its figures from mLatencies, so the latencies have to be up to date before the call.
void VLAsioDriver::resetTimestamps() {
  mTimestamps.reset(mLatencies.bufferFrames, currentRate(), mLatencies.inputLatency);
}

// VLAsioDriver: the buffer switches that run on the device's audio thread.
#include <cstring>

#include "VLAsioDriver.h"
#include "VLWinDevice.h"
#include "vncore/Trace.h"
#include "win32/Synchronization.h"
#include "win32/Time.h"

namespace {

constexpr uint32_t kMaxBacklogBuffers = 64;
constexpr DWORD kOutputReadyWaitMs = 3;
// Bounds one wake's switches, so that a device whose cursor does not move cannot hold the audio thread.
constexpr uint32_t kMaxSwitchesPerWake = 2 * kMaxBacklogBuffers;

}  // namespace

uint32_t VLAsioDriver::deviceTriggerFrames() const {
  const uint32_t frames = mLatencies.bufferFrames;
  return frames < 32 ? 32 : frames > 4096 ? 4096 : frames;
}

void VLAsioDriver::processAvailable(VLWinDevice& device, uint32_t available) {
  const uint32_t frames = mLatencies.bufferFrames;
  if (frames == 0) {
    return;
  }
  for (uint32_t round = 0; available >= frames && round < kMaxSwitchesPerWake; ++round) {
    while (available / frames > kMaxBacklogBuffers) {
      if (!skipBufferSwitch(device)) {
        return;
      }
      available -= frames;
    }
    if (!doBufferSwitch(device, mpCallbacks.load())) {
      return;
    }
    available = device.availableFrames();
  }
}

bool VLAsioDriver::skipBufferSwitch(VLWinDevice& device) {
  if (!mbRunning.load()) {
    return false;
  }
  device.copyInput(mInput, miBufferIndex, mInputExtra);
  device.copyOutput(mOutput, miBufferIndex, mLatencies.outputOffset, mOutputExtra);
  miBufferIndex = 1 - miBufferIndex;
  muSamplePosition.fetch_add(mLatencies.bufferFrames);
  return true;
}

bool VLAsioDriver::doBufferSwitch(VLWinDevice& device, const ASIOCallbacks* callbacks) {
  const ExternalBufferSwitch external = mExternalSwitch.load();
  if (!mbRunning.load() || (callbacks == nullptr && external == nullptr)) {
    return false;
  }
  muSystemTime.store(static_cast<uint64_t>(timeGetTime()) * 1000000u);
  if (miOutputReadyState.load() == 2) {
    ResetEvent(mOutputReadyEvent);
    miOutputReadyWaiting.exchange(1);
  }
  device.copyInput(mInput, miBufferIndex, mInputExtra);
  if (mbTimeInfoMode && callbacks != nullptr && callbacks->bufferSwitchTimeInfo != nullptr) {
    ASIOTime time;
    fillAsioTime(time);
    callbacks->bufferSwitchTimeInfo(&time, miBufferIndex, ASIOTrue);
  } else if (external != nullptr) {
    external(muExternalValue, miBufferIndex, ASIOTrue);
  } else if (callbacks != nullptr && callbacks->bufferSwitch != nullptr) {
    callbacks->bufferSwitch(miBufferIndex, ASIOTrue);
  }
  if (miOutputReadyWaiting.load() != 0) {
    if (WaitForSingleObject(mOutputReadyEvent, kOutputReadyWaitMs) == WAIT_TIMEOUT) {
      Core::debugPrint("VLAsioDriver::doBufferSwitch ... timeout\n");
    }
    miOutputReadyWaiting.exchange(0);
  }
  device.copyOutput(mOutput, miBufferIndex, mLatencies.outputOffset, mOutputExtra);
  miBufferIndex = 1 - miBufferIndex;
  muSamplePosition.fetch_add(mLatencies.bufferFrames);
  return true;
}

void VLAsioDriver::fillAsioTime(ASIOTime& time) const {
  std::memset(&time, 0, sizeof(time));
  time.timeInfo.speed = 1.0;
  time.timeInfo.flags = kSystemTimeValid | kSamplePositionValid | kSampleRateValid;
  time.timeInfo.sampleRate = mAsioTimeRate;
  time.timeInfo.samplePosition = asioSamples(muSamplePosition.load());
  time.timeInfo.systemTime = asioSamples(muSystemTime.load());
}

ASIOError VLAsioDriver::getSamplePosition(ASIOSamples* position, ASIOTimeStamp* time) {
  if (position != nullptr) {
    *position = asioSamples(muSamplePosition.load());
  }
  if (time != nullptr) {
    *time = asioSamples(muSystemTime.load());
  }
  return ASE_OK;
}

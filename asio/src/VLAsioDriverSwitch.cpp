// VLAsioDriver: the buffer switches that run on the device's audio thread.
#include "VLAsioDriver.h"
#include "VLWinDevice.h"
#include "vncore/Trace.h"
#include "win32/Synchronization.h"

namespace {

constexpr uint32_t kMaxBacklogBuffers = 64;
constexpr DWORD kOutputReadyWaitMs = 3;
// Bounds one wake's switches, so that a device whose cursor does not move cannot hold the audio thread.
constexpr uint32_t kMaxSwitchesPerWake = 2 * kMaxBacklogBuffers;
constexpr uint32_t kMinTrigger = 32;
constexpr uint32_t kMaxTrigger = 4096;

}  // namespace

// An ARS rate above the settings rate means fewer device frames per host buffer: 256 host frames
// at 96000 over 48000 give a trigger of 128. A buffer of 32 is halved to 16 and raised to 32
// again.
uint32_t VLAsioDriver::deviceTriggerFrames() const {
  uint32_t frames = mLatencies.bufferFrames;
  if (muArsRate != 0 && mSettings.mChannels.mSampleRate < muArsRate) {
    frames /= 2;
  }
  return frames < kMinTrigger ? kMinTrigger : frames > kMaxTrigger ? kMaxTrigger : frames;
}

void VLAsioDriver::processAvailable(VLWinDevice& device, uint32_t available) {
  const uint32_t frames = mLatencies.bufferFrames;
  // A size of 0 would divide by zero below.
  if (frames == 0) {
    return;
  }
  for (uint32_t round = 0; available >= frames && round < kMaxSwitchesPerWake; ++round) {
    // Drops the oldest buffers until at most 64 are waiting. With 64 frames per buffer and 4200
    // available, 65 are waiting, so one is skipped and 4136 frames, or 64 buffers, remain.
    while (available / frames > kMaxBacklogBuffers) {
      if (!skipBufferSwitch(device)) {
        return;
      }
      available -= frames;
    }
    if (!doBufferSwitch(device, mpCallbacks.load())) {
      return;
    }
    // Asked again because more input may have arrived while the host was working.
    available = device.availableFrames();
  }
}

// Moves time stamps, device copies and buffer index on by one buffer as a real switch does, but
// without calling the host, so that the sample position still counts the dropped frames.
bool VLAsioDriver::skipBufferSwitch(VLWinDevice& device) {
  if (!mbRunning.load()) {
    return false;
  }
  mTimestamps.addBuffer(mLatencies.bufferFrames);
  device.copyInput(mInput, miBufferIndex, mInputExtra);
  device.copyOutput(mOutput, miBufferIndex, mLatencies.outputOffset, mOutputExtra);
  miBufferIndex = 1 - miBufferIndex;
  return true;
}

// The order matters: input is copied before the host reads it, output after the host wrote it, and
// the index flips once both are done. The external function is loaded once, so the check and the
// call see the same one.
bool VLAsioDriver::doBufferSwitch(VLWinDevice& device, const ASIOCallbacks* callbacks) {
  const ExternalBufferSwitch external = mExternalSwitch.load();
  if (!beginSwitch(callbacks, external)) {
    return false;
  }
  device.copyInput(mInput, miBufferIndex, mInputExtra);
  callHost(callbacks, external);
  device.copyOutput(mOutput, miBufferIndex, mLatencies.outputOffset, mOutputExtra);
  miBufferIndex = 1 - miBufferIndex;
  return true;
}

bool VLAsioDriver::beginSwitch(const ASIOCallbacks* callbacks, ExternalBufferSwitch external) {
  if (!mbRunning.load() || (callbacks == nullptr && external == nullptr)) {
    return false;
  }
  mTimestamps.addBuffer(mLatencies.bufferFrames);
  // State 2 means outputReady is in use. The event is reset and the waiting flag set before the
  // host is called, as a signal given during the call would otherwise be wiped out.
  if (miOutputReadyState.load() == 2) {
    ResetEvent(mOutputReadyEvent);
    miOutputReadyWaiting.exchange(1);
  }
  return true;
}

// Time info mode with a matching callback goes first, then the external function, then the plain
// bufferSwitch; just one of them runs per switch.
void VLAsioDriver::callHost(const ASIOCallbacks* callbacks, ExternalBufferSwitch external) {
  if (mbTimeInfoMode && callbacks != nullptr && callbacks->bufferSwitchTimeInfo != nullptr) {
    callBufferSwitchTimeInfo(*callbacks);
  } else if (external != nullptr) {
    external(muExternalValue, miBufferIndex, ASIOTrue);
  } else if (callbacks != nullptr && callbacks->bufferSwitch != nullptr) {
    callbacks->bufferSwitch(miBufferIndex, ASIOTrue);
  }
  if (miOutputReadyWaiting.load() != 0) {
    // A timeout is only traced: the switch goes on and sends whatever the output buffer holds by
    // then.
    if (WaitForSingleObject(mOutputReadyEvent, kOutputReadyWaitMs) == WAIT_TIMEOUT) {
      Core::debugPrint("VLAsioDriver::doBufferSwitch ... timeout\n");
    }
    miOutputReadyWaiting.exchange(0);
  }
}

void VLAsioDriver::callBufferSwitchTimeInfo(const ASIOCallbacks& callbacks) {
  ASIOTime time;
  // This runs on the audio thread, which owns mAsioTimeRate while running, so the rate may be
  // handed over here.
  mTimestamps.fillAsioTime(&time, &mAsioTimeRate);
  callbacks.bufferSwitchTimeInfo(&time, miBufferIndex, ASIOTrue);
}

// Either pointer may be null, and that part is then left out.
ASIOError VLAsioDriver::getSamplePosition(ASIOSamples* position, ASIOTimeStamp* time) {
  // No last rate: a host thread leaves the audio thread's rate alone.
  ASIOTime now;
  mTimestamps.fillAsioTime(&now, nullptr);
  if (position != nullptr) {
    *position = now.timeInfo.samplePosition;
  }
  if (time != nullptr) {
    *time = now.timeInfo.systemTime;
  }
  return ASE_OK;
}

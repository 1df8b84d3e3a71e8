// VLAsioDriver: the ARS path, a fixed-rate stream through per-channel sample-rate converters and queues. With no
// converter that opens it is refused for every rate but 0 and never runs.
#include <algorithm>
#include <initializer_list>

#include "VLAsioDriver.h"
#include "VLWinDevice.h"
#include "vncore/Memory.h"
#include "vncore/Trace.h"

namespace {

// The device side of the converters: input runs from 48000 to the host's rate, output from the
// host's rate to 48000.
constexpr uint32_t kDeviceRate = 48000;
constexpr int32_t kBlockFrames = 32;
// Bounds the input blocks of one wake, so that a cursor that does not move cannot hold the audio thread.
constexpr int32_t kMaxInputBlocks = 256;

// The volatile read makes each call load the count again rather than reuse a value the compiler
// kept.
int32_t availableIn(const AudioLoopBackQ& queue) {
  return static_cast<const volatile int32_t&>(queue.mAvailable);
}

}  // namespace

// Puts the tables in their closed state: the device side's rate is filled in, the host side's rate
// is 0. Handles are overwritten without being closed, so open converters have to go through
// closeArsConverters first.
void VLAsioDriver::resetArsTables() {
  for (int32_t c = 0; c < kArsChannels; ++c) {
    maArsInput[c] = {sizeof(ArsConverterEntry), nullptr, kDeviceRate, 0, nullptr, 0};
    maArsOutput[c] = {sizeof(ArsConverterEntry), nullptr, 0, kDeviceRate, nullptr, 0};
    ArsQueuePair& pair = mpArsQueues[c];
    pair.pDriver = this;
    pair.channel = c;
    pair.reserved = 0;
    pair.input.init();
    pair.output.init();
  }
}

// Can be called repeatedly, since an entry with a null handle is not closed again. The device
// side's rate stays in the entries for the next open.
void VLAsioDriver::closeArsConverters() {
  for (int32_t c = 0; c < kArsChannels; ++c) {
    for (ArsConverterEntry* entry : {&maArsInput[c], &maArsOutput[c]}) {
      if (entry->handle != nullptr) {
        arsClose(*entry, Core::free);
      }
      entry->handle = nullptr;
      entry->pQueues = nullptr;
    }
    maArsInput[c].outputRate = 0;
    // applyArsCorrection divides by this rate and takes 0 as the sign to leave the latencies
    // alone.
    maArsOutput[c].inputRate = 0;
  }
}

// The running check comes first because arsProcess uses these converters and queues on the audio
// thread. It refuses even the rate already set.
bool VLAsioDriver::setArsSampleRate(uint32_t rate) {
  if (mbRunning.load()) {
    Core::debugPrint("ERROR VLAsioDriver::setArsSampleRate while running\n");
    return false;
  }
  if (rate == muArsRate) {
    return true;
  }
  if (rate == 0) {
    closeArsConverters();
    muArsRate = 0;
    return true;
  }
  if (rate != 44100 && rate != 96000) {
    return false;
  }
  closeArsConverters();
  for (int32_t c = 0; c < kArsChannels; ++c) {
    ArsQueuePair& pair = mpArsQueues[c];
    pair.pDriver = this;
    pair.channel = c;
    pair.reserved = 0;
    pair.input.init();
    pair.output.init();
    maArsInput[c].pQueues = &pair;
    maArsInput[c].outputRate = rate;
    maArsOutput[c].pQueues = &pair;
    maArsOutput[c].inputRate = rate;
    // One failed open also closes the converters of the channels before it, so no partial set
    // stays open.
    if (arsOpen(maArsInput[c]) != 0 || arsOpen(maArsOutput[c]) != 0) {
      closeArsConverters();
      return false;
    }
  }
  // Set once all 16 pairs are open, because a rate other than 0 is what makes arsProcess take over
  // the stream.
  muArsRate = rate;
  return true;
}

// Answers false, with the device untouched, when ARS is off. Otherwise it answers true even if too
// little input was there for a switch.
bool VLAsioDriver::arsProcess(VLWinDevice& device) {
  if (muArsRate == 0) {
    return false;
  }
  // Each round takes one block of 32 frames, so one wake converts at most 256 * 32 = 8192 device
  // frames.
  for (int32_t block = 0; block < kMaxInputBlocks && device.availableFrames() >= kBlockFrames; ++block) {
    device.copyInput(mArsInput, 0, mNoExtra);
    for (int32_t c = 0; c < kArsChannels; ++c) {
      int32_t* buffer = nullptr;
      if (mArsInput.getBuffer(0, c, false, buffer) && buffer != nullptr && maArsInput[c].handle != nullptr) {
        arsProcessBlock(maArsInput[c], buffer, kBlockFrames, arsInputSink);
      }
    }
  }
  const auto frames = static_cast<int32_t>(mLatencies.bufferFrames);
  // The emptiest of the 16 queues decides how many switches run. With a host buffer of 128 and a
  // least count of 300, two switches run and 44 frames wait for the next wake.
  int32_t ready = availableIn(mpArsQueues[0].input);
  for (int32_t c = 1; c < kArsChannels; ++c) {
    ready = std::min(ready, availableIn(mpArsQueues[c].input));
  }
  for (; frames > 0 && ready >= frames; ready -= frames) {
    for (int32_t c = 0; c < kArsChannels; ++c) {
      // Channels beyond the input set are not read into channel 0's buffer.
      int32_t* buffer = nullptr;
      if (mInput.getBuffer(miBufferIndex, c, false, buffer) && buffer != nullptr) {
        mpArsQueues[c].input.readSamplesAtomic(buffer, frames);
      }
    }
    arsBufferSwitch(mpCallbacks.load());
    arsOutputBlocks(device);
  }
  return true;
}

// Unlike doBufferSwitch it does not touch the device: arsProcess has filled the input beforehand,
// and the host's output goes through the converters into the output queues. The index flips last,
// because the conversion reads the half the host was just given.
void VLAsioDriver::arsBufferSwitch(const ASIOCallbacks* callbacks) {
  const ExternalBufferSwitch external = mExternalSwitch.load();
  if (!beginSwitch(callbacks, external)) {
    return;
  }
  callHost(callbacks, external);
  const auto frames = static_cast<int32_t>(mLatencies.bufferFrames);
  for (int32_t c = 0; c < kArsChannels; ++c) {
    int32_t* buffer = nullptr;
    if (mOutput.getBuffer(miBufferIndex, c, false, buffer) && buffer != nullptr && maArsOutput[c].handle != nullptr) {
      arsProcessBlock(maArsOutput[c], buffer, frames, arsOutputSink);
    }
  }
  miBufferIndex = 1 - miBufferIndex;
}

// Uses buffer 0 of mOutput as the staging area for 32-frame blocks, so it has to follow
// arsBufferSwitch, which has already moved the host's samples into the queues. A host buffer of
// 128 frames at 96000 becomes about 64 device frames, or two blocks; a remainder below 32 stays
// queued.
void VLAsioDriver::arsOutputBlocks(VLWinDevice& device) {
  int32_t ready = availableIn(mpArsQueues[0].output);
  for (int32_t c = 1; c < kArsChannels; ++c) {
    ready = std::min(ready, availableIn(mpArsQueues[c].output));
  }
  const int32_t frames = mOutput.setFrames(kBlockFrames);
  for (; ready >= kBlockFrames; ready -= kBlockFrames) {
    for (int32_t c = 0; c < kArsChannels; ++c) {
      int32_t* block = nullptr;
      if (mOutput.getBuffer(0, c, false, block) && block != nullptr) {
        mpArsQueues[c].output.readSamplesAtomic(block, kBlockFrames);
      }
    }
    device.copyOutput(mOutput, 0, mLatencies.outputOffset, mNoExtra);
  }
  // The host's buffer length must be back before the next switch uses the set.
  mOutput.setFrames(frames);
}

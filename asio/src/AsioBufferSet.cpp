/*
 * Owns the sample memory of one direction and moves audio between it and interleaved blocks.
 * allocate sets the layout and fills the pointer tables; getBuffer and the copy methods then find
 * a channel by its index times miFrames. allocate, free and setFrames change that layout without
 * locking, so they must not overlap with its readers.
 */
#include "AsioBufferSet.h"

#include <cstring>
#include <initializer_list>

#include "BufferCopies.h"
#include "vncore/Memory.h"

namespace {

int32_t* allocateSamples(int32_t bytes) {
  return static_cast<int32_t*>(Core::alloc(static_cast<size_t>(bytes)));
}

}  // namespace

bool AsioBufferSet::allocate(int32_t firstChannel, int32_t channels, int32_t frames, bool doubleBuffered) {
  // The limits keep the byte count in range: 32 channels x 65536 frames x 4 bytes is 8388608, far
  // below the int32_t maximum.
  if (channels < 0 || frames < 0 || channels > kPointerTable || frames > 0x10000) {
    return false;
  }
  const int32_t bytes = channels * frames * 4;
  bool fresh = false;
  if (miCapacity < bytes) {
    free();
    // Set after free(), which zeroes it; the layout fields below follow for the same reason.
    miCapacity = bytes;
    fresh = true;
  }
  miFirstChannel = firstChannel;
  miChannels = channels;
  miFrames = frames;
  miSamples = channels * frames;
  bool ok = true;
  if (fresh && miSamples != 0) {
    mpInterleaved = allocateSamples(miCapacity);
    mpHalf[0] = allocateSamples(miCapacity);
    if (doubleBuffered && mpHalf[0] != nullptr) {
      mpHalf[1] = allocateSamples(miCapacity);
    }
    if (mbDummyOption && mpHalf[0] != nullptr) {
      mpDummy = allocateSamples(miCapacity);
    }
    ok = mpInterleaved != nullptr && mpHalf[0] != nullptr && (!doubleBuffered || mpHalf[1] != nullptr) &&
         (!mbDummyOption || mpDummy != nullptr);
  }
  if (!ok) {
    // Nothing of a failed allocation is kept, so that the next one of any size allocates again.
    free();
    return false;
  }
  for (int32_t* buffer : {mpInterleaved, mpHalf[0], mpHalf[1], mpDummy}) {
    if (buffer != nullptr) {
      std::memset(buffer, 0, static_cast<size_t>(miCapacity));
    }
  }
  // Rebuilt even when the memory is kept, because a new frame count moves the channels. Entries
  // past the last channel get the dummy or null.
  for (int32_t half = 0; half < 2; ++half) {
    for (int32_t j = 0; j < kPointerTable; ++j) {
      int32_t* buffer = nullptr;
      getBuffer(half, miFirstChannel + j, false, buffer);
      mpTables[half][j] = buffer;
    }
  }
  return true;
}

void AsioBufferSet::free() {
  for (int32_t** buffer : {&mpInterleaved, &mpHalf[0], &mpHalf[1], &mpDummy}) {
    Core::free(*buffer);
    *buffer = nullptr;
  }
  miChannels = miFrames = miSamples = miCapacity = miFirstChannel = 0;
  std::memset(mpTables, 0, sizeof(mpTables));
}

bool AsioBufferSet::getBuffer(int32_t half, int32_t channel, bool clamp, int32_t*& out) const {
  // Unsigned, so a channel below the first one wraps to a huge number and fails the same test:
  // first 2, channel 1 gives 4294967295.
  auto c = static_cast<uint32_t>(channel - miFirstChannel);
  if (c >= static_cast<uint32_t>(miChannels) && clamp) {
    c = 0;
  }
  // Tested again because a set without channels has no channel 0 to clamp to.
  if (c >= static_cast<uint32_t>(miChannels)) {
    out = mbDummyOption ? mpDummy : nullptr;
    return false;
  }
  int32_t* base = this->half(half);
  out = base == nullptr ? nullptr : base + c * static_cast<uint32_t>(miFrames);
  return true;
}

int32_t AsioBufferSet::setFrames(int32_t frames) {
  const int32_t previous = miFrames;
  // The product is taken in 64 bits so that it cannot overflow. With 2 channels of 512 frames
  // (4096 bytes), 256 is accepted and getBuffer then finds channel 1 at sample 256; 513 would need
  // 4104 bytes and changes nothing.
  if (frames >= 0 && static_cast<int64_t>(frames) * miChannels * 4 <= miCapacity) {
    miFrames = frames;
    miSamples = frames * miChannels;
  }
  return previous;
}

int32_t* const* AsioBufferSet::channelPointers(int32_t half) const {
  return half == 0 || half == 1 ? mpTables[half] : nullptr;
}

void AsioBufferSet::deinterleave(int32_t index, const int32_t* source, int32_t stride, int32_t channels) const {
  int32_t* base = half(index);
  if (base != nullptr) {
    selectedDeinterleave()(base, miFrames, miFrames, miChannels, source, stride, channels);
  }
}

void AsioBufferSet::deinterleaveFrames(int32_t index, int32_t firstFrame, int32_t frames, const int32_t* source,
                                       int32_t stride, int32_t channels) const {
  int32_t* base = half(index);
  // Written as a subtraction because firstFrame + frames could overflow.
  if (base != nullptr && firstFrame >= 0 && frames > 0 && firstFrame <= miFrames - frames) {
    selectedDeinterleave()(base + firstFrame, miFrames, frames, miChannels, source, stride, channels);
  }
}

void AsioBufferSet::interleaveShifted(int32_t index, int32_t* destination, int32_t stride, int32_t channels) const {
  selectedInterleaveShifted()(destination, stride, half(index), miFrames, miFrames, miChannels, channels);
}

void AsioBufferSet::interleaveShiftedFrames(int32_t index, int32_t firstFrame, int32_t frames, int32_t* destination,
                                            int32_t stride, int32_t channels) const {
  const int32_t* base = half(index);
  if (firstFrame >= 0 && frames > 0 && firstFrame <= miFrames - frames) {
    // A null half stays null instead of being offset, so the copy still recognises it and writes
    // silence. miFrames remains the channel stride while frames is the length.
    selectedInterleaveShifted()(destination, stride, base == nullptr ? nullptr : base + firstFrame, miFrames, frames,
                                miChannels, channels);
  }
}

void shiftSamplesRight8(int32_t* samples, int32_t count) {
  for (int32_t i = 0; i < count; ++i) {
    samples[i] >>= 8;
  }
}

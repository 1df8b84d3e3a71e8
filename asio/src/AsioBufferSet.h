// The host's buffers of one direction: two planar halves (channel c at c x frames samples), an interleaved work
// buffer of the same size, the channel pointer tables of both halves and, with the dummy option, a spare buffer for
// channels beyond the set. Allocated on a host thread; read on the audio thread without allocation.
#pragma once

#include <cstdint>

class AsioBufferSet {
 public:
  static constexpr int32_t kPointerTable = 32;

  explicit AsioBufferSet(bool dummyOption = false) : mbDummyOption(dummyOption) {}
  ~AsioBufferSet() { free(); }
  AsioBufferSet(const AsioBufferSet&) = delete;
  AsioBufferSet& operator=(const AsioBufferSet&) = delete;

  // Keeps the memory when it is large enough; every buffer is zeroed. False when an allocation failed.
  bool allocate(int32_t firstChannel, int32_t channels, int32_t frames, bool doubleBuffered);
  void free();

  // The buffer of channel (first channel based) in half 0 or 1; with clamp a channel beyond the set gets channel 0.
  // Beyond the set: the dummy (or null) and false.
  bool getBuffer(int32_t half, int32_t channel, bool clamp, int32_t*& out) const;
  // The 32 channel pointers of a half; null for another half.
  int32_t* const* channelPointers(int32_t half) const;
  int32_t endChannel() const { return miFirstChannel + miChannels; }
  // Reads the halves as blocks of frames per channel (at most what was allocated; the channel tables keep the
  // allocated layout); the previous count.
  int32_t setFrames(int32_t frames);

  int32_t channels() const { return miChannels; }
  int32_t frames() const { return miFrames; }
  int32_t* interleaved() const { return mpInterleaved; }
  int32_t* half(int32_t index) const { return index == 0 ? mpHalf[0] : index == 1 ? mpHalf[1] : nullptr; }
  int32_t* dummy() const { return mpDummy; }

  // Interleaved buffer into the half, for the first `channels` channels of a frame stride of `stride` samples; the
  // set's other channels are zeroed.
  void deinterleave(int32_t index, const int32_t* source, int32_t stride, int32_t channels) const;
  // The same for frames firstFrame .. firstFrame + frames - 1 of each channel only (nothing outside the buffers).
  void deinterleaveFrames(int32_t index, int32_t firstFrame, int32_t frames, const int32_t* source, int32_t stride,
                          int32_t channels) const;
  // The half's first `channels` channels, each sample shifted right 8 bits (arithmetic), into an interleaved
  // destination of stride samples per frame; the destination's other channels are zeroed.
  void interleaveShifted(int32_t index, int32_t* destination, int32_t stride, int32_t channels) const;
  // The same for frames firstFrame .. firstFrame + frames - 1 of each channel only, into a destination of that many
  // frames (nothing outside the buffers).
  void interleaveShiftedFrames(int32_t index, int32_t firstFrame, int32_t frames, int32_t* destination,
                               int32_t stride, int32_t channels) const;

 private:
  int32_t miChannels = 0;
  int32_t miFrames = 0;
  int32_t miSamples = 0;
  int32_t miCapacity = 0;  // bytes of each buffer
  int32_t* mpHalf[2] = {nullptr, nullptr};
  int32_t* mpInterleaved = nullptr;
  int32_t* mpTables[2][kPointerTable] = {};
  int32_t* mpDummy = nullptr;
  bool mbDummyOption;
  int32_t miFirstChannel = 0;
};

// Shifts count samples right 8 bits (arithmetic) in place.
void shiftSamplesRight8(int32_t* samples, int32_t count);

// AudioSMView: an AudioSM paired with a validated geometry that its caller keeps privately.
//
// Every ring operation addresses the block only through the view's geometry, so a block whose
// words another party rewrites cannot move a read or write outside the block or the caller's
// buffers. Each operation reads a block word at most once: the write position (acquire) and the
// write offset. One writer per block; any number of readers, each with its own read position.
#pragma once

#include <cstdint>

#include "vncore/AudioSM.h"
#include "vncore/Result.h"
#include "vncore/SampleArray.h"

// Where the interleaved samples of a read lie in a ring: up to two runs (two at the wrap) of whole frames.
struct AudioSMRuns {
  const std::int32_t* samples[2] = {nullptr, nullptr};
  std::uint32_t frames[2] = {0, 0};
};

class AudioSMView {
 public:
  // Where the writer's position lives: in the block (a client's own ring, whose position tarvusb
  // sets at attach), or privately in the view, published to the block and never read back (a
  // ring that other parties can write, such as tarvusb's input ring).
  enum class Positions { InBlock, Private };

  AudioSMView() = default;

  // Sets the block up with AudioSM::init and keeps the geometry that init wrote.
  Core::Result init(AudioSM* block, std::uint32_t channels, std::uint32_t monoChannels, std::uint32_t sampleRate,
                    std::uint32_t extraBytesPerFrame, Positions positions = Positions::InBlock);
  // Pairs the block with the geometry it declares, read once and validated (a reader of a ring
  // that another party set up). BadArgument for a null block or a geometry init cannot write.
  Core::Result attach(AudioSM* block);
  // Pairs the block with a geometry the caller holds; BadArgument unless it is one init writes.
  Core::Result attach(AudioSM* block, const AudioSMGeometry& geometry);
  void detach();

  bool isAttached() const { return mpBlock != nullptr; }
  AudioSM* block() const { return mpBlock; }
  const AudioSMGeometry& geometry() const { return mGeometry; }
  std::uint32_t getChannelCount() const { return mGeometry.nChannels; }

  // Writes at frame position write position + offset: the given mono channels (monoSources holds
  // one pointer, possibly null, per mono channel of the geometry), frames x nChannels interleaved
  // samples and frames x mExtraBytes extra bytes, each when given. Stores offset as the write
  // offset, then advances the write position by frames (release) and returns it.
  std::uint32_t writeFramesAtOffset(const std::int32_t* interleaved, const std::int32_t* const* monoSources,
                                    std::uint32_t frames, std::uint32_t offset, const std::uint8_t* extra);
  std::uint32_t writeFrames(const std::int32_t* interleaved, const std::int32_t* const* monoSources,
                            std::uint32_t frames, std::uint32_t offset, const std::uint8_t* extra) {
    return writeFramesAtOffset(interleaved, monoSources, frames, offset, extra);
  }
  std::uint32_t writeFramesNoOffset(const std::int32_t* interleaved, const std::int32_t* const* monoSources,
                                    std::uint32_t frames, const std::uint8_t* extra) {
    return writeFramesAtOffset(interleaved, monoSources, frames, 0, extra);
  }
  // Fills the ring's runs of a write: first and second are where the interleaved samples of the write's frames
  // lie, firstFrames + secondFrames of them (the second run empty unless the write wraps).
  using RunFillFn = void (*)(void* user, std::int32_t* first, std::uint32_t firstFrames, std::int32_t* second,
                             std::uint32_t secondFrames);
  // writeFramesAtOffset whose interleaved samples the caller puts in place: fill(user, ...) is called once with the
  // ring's runs of the frames (at most the ring's frames) before the extra bytes and the write position.
  std::uint32_t writeFramesThrough(RunFillFn fill, void* user, const std::int32_t* const* monoSources,
                                   std::uint32_t frames, std::uint32_t offset, const std::uint8_t* extra);
  // Zero samples into the interleaved ring only, at write position + offset; as writeFramesAtOffset.
  std::uint32_t writeSilence(std::uint32_t frames, std::uint32_t offset);

  // Reads frames at readPosition and advances it by frames in every case.
  // - combiner.function (null skips the sample copies) moves frames x nChannels samples into
  //   interleaved and frames samples into each non-null mono destination (one per mono channel of
  //   the geometry).
  // - With an underrun counter, the frames beyond write position + write offset are missing (at
  //   most frames): they are added to the counter (interlocked) and not read; a copying reader gets
  //   zeros for them, a mixing one (combiner.mixes) leaves the destination's frames as they are.
  //   Mono destinations receive whatever the ring holds.
  // - extra receives frames x mExtraBytes extra bytes, which are cleared in the ring (consumed).
  void readFrames(std::uint32_t& readPosition, std::int32_t* interleaved, std::int32_t* const* monoDestinations,
                  std::uint32_t frames, SampleCombiner combiner, std::uint8_t* extra,
                  volatile std::int32_t* underrunCounter) const;
  // The interleaved part of readFrames for a reader that combines several rings itself: counts the missing
  // frames alike and advances readPosition by frames, but only says where the present frames lie (at most the
  // ring's frames). The runs stay valid while the block stays mapped.
  AudioSMRuns readRuns(std::uint32_t& readPosition, std::uint32_t frames, volatile std::int32_t* underrunCounter) const;

  std::uint32_t getWritePosition() const;
  void setWritePosition(std::uint32_t frames);
  // Write position + write offset - cursor (modulo 2^32).
  std::uint32_t framesSince(std::uint32_t cursor) const;

  // Zeroes the interleaved ring (mRingBytes from offset 0) or the extra-byte ring.
  void clearRing();
  void clearExtraRing();

 private:
  std::uint32_t writeOffset() const;
  // The mono channels and the extra bytes of a write of frames starting at frame position start.
  void writeMono(std::uint32_t start, const std::int32_t* const* monoSources, std::uint32_t frames);
  void writeExtra(std::uint32_t start, const std::uint8_t* extra, std::uint32_t frames);
  // The frames of a read of frames at readPosition beyond write position + write offset, added to the counter.
  std::uint32_t countMissing(std::uint32_t readPosition, std::uint32_t frames,
                             volatile std::int32_t* underrunCounter) const;
  std::uint32_t publish(std::uint32_t position, std::uint32_t offset, std::uint32_t frames);
  std::uint8_t* bytes() const { return reinterpret_cast<std::uint8_t*>(mpBlock->mInterleaved); }

  AudioSM* mpBlock = nullptr;
  AudioSMGeometry mGeometry;
  bool mbPrivatePositions = false;
  std::uint32_t mWritePosition = 0;
  std::uint32_t mWriteOffset = 0;
};

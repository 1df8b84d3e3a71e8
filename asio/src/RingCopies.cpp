/*
 * Moves one half of the host's buffers between interleaved ring frames and per-channel buffers.
 * Each copy first checks that the ring is attached and the frame count is in range; otherwise it
 * returns with cursor and buffers untouched. The plain copies work on the ring's runs, while the
 * packed ones go through the caller's scratch, where active channels are matched to ring channels.
 * Input moves the caller's cursor, output is placed by an offset, and no state is kept here
 * between calls.
 */
#include "RingCopies.h"

#include <cstddef>
#include <cstring>

#include "devices/VostrelChannelMap.h"

namespace RingCopies {

namespace {

int32_t smaller(int32_t a, int32_t b) {
  return a < b ? a : b;
}

// An empty set or one above 4096 frames is refused whole, not cut short.
bool takes(const AsioBufferSet& set) {
  return set.frames() > 0 && set.frames() <= static_cast<int32_t>(kMaxFrames);
}

// The host's output half as the ring's runs take it.
struct OutputRuns {
  const AsioBufferSet* set;
  int32_t half;
  int32_t stride;
  int32_t channels;
};

// Frames that wrap round the ring's end come as two runs. The second continues in the host's half
// where the first stopped: with 100 and 28 frames it takes host frames 100 to 127.
void fillOutputRuns(void* user, int32_t* first, uint32_t firstFrames, int32_t* second, uint32_t secondFrames) {
  const OutputRuns& runs = *static_cast<const OutputRuns*>(user);
  runs.set->interleaveShiftedFrames(runs.half, 0, static_cast<int32_t>(firstFrames), first, runs.stride,
                                    runs.channels);
  runs.set->interleaveShiftedFrames(runs.half, static_cast<int32_t>(firstFrames), static_cast<int32_t>(secondFrames),
                                    second, runs.stride, runs.channels);
}

}  // namespace

bool receivesInput(const AudioSM& ring, uint64_t claimTag) {
  return ring.mExclusiveOwner.load() == 0 || ring.mExclusiveTag.load() == claimTag;
}

void copyInput(const AudioSMView& ring, uint32_t& cursor, uint64_t claimTag, const AsioBufferSet& input, int32_t half,
               const AsioBufferSet* inputExtra) {
  if (!ring.isAttached() || !takes(input)) {
    return;
  }
  const AudioSMGeometry& geometry = ring.geometry();
  const auto frames = static_cast<uint32_t>(input.frames());
  const auto stride = static_cast<int32_t>(geometry.nChannels);
  const int32_t channels = smaller(stride, input.channels());
  if (inputExtra != nullptr && geometry.mMonoChannels != 0) {
    // The mono read moves a copy of the cursor, so the main read below starts at the same frame
    // and the caller's cursor advances once.
    uint32_t monoCursor = cursor;
    ring.readFrames(monoCursor, nullptr, inputExtra->channelPointers(half), frames, copyingWith(copySamples), nullptr,
                    nullptr);
  }
  // Straight from the ring's runs into the host's half. A ring smaller than the host's buffer (another client made
  // it so) gives a buffer of silence rather than a ring's worth of input followed by stale samples.
  if (frames > geometry.mRingFrames || !receivesInput(*ring.block(), claimTag)) {
    input.deinterleave(half, nullptr, stride, 0);
    // The cursor moves on though nothing was read, so the silent buffer still takes up its time in
    // the stream.
    cursor += frames;
    return;
  }
  const AudioSMRuns runs = ring.readRuns(cursor, frames, nullptr);
  uint32_t done = 0;
  for (size_t run = 0; run < 2; ++run) {
    if (runs.frames[run] != 0) {
      input.deinterleaveFrames(half, static_cast<int32_t>(done), static_cast<int32_t>(runs.frames[run]),
                               runs.samples[run], stride, channels);
      done += runs.frames[run];
    }
  }
  // Where the runs hold fewer frames than asked for, the rest is silenced so that no old samples
  // remain: with 100 and 60 of 256, frames 160 to 255.
  if (done < frames) {
    input.deinterleaveFrames(half, static_cast<int32_t>(done), static_cast<int32_t>(frames - done), nullptr, stride,
                             0);
  }
}

void copyInputPacked(const AudioSMView& ring, uint32_t& cursor, uint64_t claimTag, uint32_t activeInputs,
                     int32_t* scratch, const AsioBufferSet& input, int32_t half) {
  if (!ring.isAttached() || scratch == nullptr || !takes(input)) {
    return;
  }
  const AudioSMGeometry& geometry = ring.geometry();
  const auto frames = static_cast<uint32_t>(input.frames());
  const auto stride = static_cast<int32_t>(geometry.nChannels);
  if (frames <= geometry.mRingFrames) {
    ring.readFrames(cursor, scratch, nullptr, frames, copyingWith(copySamples), nullptr, nullptr);
  } else {
    // A ring that another client made smaller than the host's buffer: the buffer is silence rather than a
    // ring's worth of input followed by stale samples.
    std::memset(scratch, 0, sizeof(int32_t) * frames * static_cast<uint32_t>(stride));
    cursor += frames;
  }
  // Checked after the read, so the cursor has advanced even when the samples are dropped. The
  // whole scratch is cleared, so it must hold kScratchSamples however few frames are used.
  if (!receivesInput(*ring.block(), claimTag)) {
    std::memset(scratch, 0, sizeof(int32_t) * kScratchSamples);
  }
  // left counts the ring channels still to hand out, next is the one due. With activeInputs 0b1010
  // and a stride of 2, host channel 1 gets ring channel 0, channel 3 gets ring channel 1, and
  // channels 0 and 2 are silenced.
  int32_t left = stride;
  int32_t next = 0;
  const int32_t bound = smaller(input.channels(), static_cast<int32_t>(ChannelEnableFlags::kChannels));
  for (int32_t ch = 0; ch < bound; ++ch) {
    int32_t* buffer = nullptr;
    input.getBuffer(half, ch, false, buffer);
    if (buffer == nullptr) {
      continue;
    }
    if (((activeInputs >> ch) & 1) != 0 && left != 0) {
      --left;
      for (int32_t f = 0; f < input.frames(); ++f) {
        buffer[f] = scratch[f * stride + next];
      }
      ++next;
    } else {
      std::memset(buffer, 0, sizeof(int32_t) * static_cast<size_t>(input.frames()));
    }
  }
}

void copyOutput(AudioSMView& ring, const AsioBufferSet& output, int32_t half, uint32_t offset,
                const AsioBufferSet* outputExtra) {
  if (!ring.isAttached() || !takes(output)) {
    return;
  }
  const auto stride = static_cast<int32_t>(ring.geometry().nChannels);
  const uint32_t frames = smaller(output.frames(), static_cast<int32_t>(ring.geometry().mRingFrames));
  const int32_t* const* mono = nullptr;
  if (outputExtra != nullptr) {
    int32_t* const* table = outputExtra->channelPointers(half);
    for (int32_t j = 0; j < outputExtra->channels() && j < static_cast<int32_t>(AudioSM::MonoRingCount); ++j) {
      if (table[j] != nullptr) {
        // This alters the host's own samples, so a half may pass here once per fill; a second pass
        // would shift them by 16 bits in all.
        shiftSamplesRight8(table[j], outputExtra->frames());
      }
    }
    mono = table;
  }
  // The half is interleaved straight into the ring's runs.
  OutputRuns runs{&output, half, stride, smaller(stride, output.channels())};
  ring.writeFramesThrough(fillOutputRuns, &runs, mono, frames, offset, nullptr);
}

void copyOutputPacked(AudioSMView& ring, uint32_t activeOutputs, int32_t* scratch, const AsioBufferSet& output,
                      int32_t half, uint32_t offset) {
  if (!ring.isAttached() || scratch == nullptr || !takes(output)) {
    return;
  }
  const auto stride = static_cast<int32_t>(ring.geometry().nChannels);
  const uint32_t frames = smaller(output.frames(), static_cast<int32_t>(ring.geometry().mRingFrames));
  int32_t left = stride;
  int32_t next = 0;
  const int32_t bound = smaller(output.channels(), static_cast<int32_t>(ChannelEnableFlags::kChannels));
  for (int32_t ch = 0; ch < bound && left != 0; ++ch) {
    int32_t* buffer = nullptr;
    output.getBuffer(half, ch, true, buffer);
    if (((activeOutputs >> ch) & 1) == 0 || buffer == nullptr) {
      continue;
    }
    for (uint32_t f = 0; f < frames; ++f) {
      // Division rounds toward zero where a shift would round down: -257 gives -1, not -2.
      scratch[f * static_cast<uint32_t>(stride) + static_cast<uint32_t>(next)] = buffer[f] / 256;
    }
    ++next;
    --left;
  }
  for (uint32_t f = 0; f < frames; ++f) {
    // The scratch may still hold what an earlier copy left, so the channels from next up are
    // zeroed before the ring takes them.
    for (int32_t c = next; c < stride; ++c) {
      scratch[f * static_cast<uint32_t>(stride) + static_cast<uint32_t>(c)] = 0;
    }
  }
  ring.writeFrames(scratch, nullptr, frames, offset, nullptr);
}

}  // namespace RingCopies

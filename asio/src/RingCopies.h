// The per-family copies of one host buffer half between tarvusb's rings and the host's channel buffers, as the
// audio thread runs them: the input ring at a device's read cursor into an input half, and an output half into the
// device's local output ring at the output offset. Allocation-free and lock-free; every copy is bounded by the
// channels both sides have.
#pragma once

#include <cstdint>

#include "AsioBufferSet.h"
#include "vncore/AudioSMView.h"

namespace RingCopies {

// The frames a copy may take at most, and the interleaved scratch the packed copies need: kMaxFrames x 32 samples.
inline constexpr uint32_t kMaxFrames = 4096;
inline constexpr uint32_t kScratchSamples = kMaxFrames * AudioSM::MaxChannels;

// No device holds the ring's exclusive input, or the one that claimed it with claimTag does.
bool receivesInput(const AudioSM& ring, uint64_t claimTag);

// The input set's frames (1 .. kMaxFrames) read at cursor, which advances by them. A ring smaller than the frames,
// or one whose exclusive input another device holds, gives silence.
// Plain and 24-in-32: ring channel c into the half's channel c, the channels the ring lacks silent; with
// inputExtra the mono channels go to its pointers of the half.
void copyInput(const AudioSMView& ring, uint32_t& cursor, uint64_t claimTag, const AsioBufferSet& input, int32_t half,
               const AsioBufferSet* inputExtra);
// Packed: the ring's channels, in order, into the half's active channels (bit ch of activeInputs) among the first
// 16; the other channels of those 16 silent.
void copyInputPacked(const AudioSMView& ring, uint32_t& cursor, uint64_t claimTag, uint32_t activeInputs,
                     int32_t* scratch, const AsioBufferSet& input, int32_t half);

// The output set's frames (1 .. kMaxFrames, at most the ring's) written into the ring at offset.
// Plain and 24-in-32: the half's channel c, shifted right 8 bits, into ring channel c, the ring's other channels
// silent; with outputExtra its channels of the half are shifted in place and written as the mono channels.
void copyOutput(AudioSMView& ring, const AsioBufferSet& output, int32_t half, uint32_t offset,
                const AsioBufferSet* outputExtra);
// Packed: the half's active channels (bit ch of activeOutputs) among the first 16, in order, each sample divided
// by 256, into the ring's channels; the ring's channels left over silent.
void copyOutputPacked(AudioSMView& ring, uint32_t activeOutputs, int32_t* scratch, const AsioBufferSet& output,
                      int32_t half, uint32_t offset);

}  // namespace RingCopies

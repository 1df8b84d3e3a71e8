// The buffer switch's two transposes between an interleaved ring block and the host's planar channel buffers, in
// a portable form and, where the build has it, an SSE2 form that gives the same samples for every input. The
// selected forms take the SSE2 one when the processor has it.
#pragma once

#include <cstdint>

// planar holds planarChannels channels, channel c from c x channelStride; frames frames of each are written.
// Channel c < channels receives source[f x stride + c] at frame f; the other channels (all of them for a null
// source) are zeroed.
using DeinterleaveFn = void (*)(std::int32_t* planar, std::int32_t channelStride, std::int32_t frames,
                                std::int32_t planarChannels, const std::int32_t* source, std::int32_t stride,
                                std::int32_t channels);
// destination holds frames frames of stride samples; planar holds planarChannels channels, channel c from
// c x channelStride. Sample c of frame f := planar channel c's sample f shifted right 8 bits (arithmetic) for c
// below channels and planarChannels, else 0. A null planar gives silence.
using InterleaveShiftedFn = void (*)(std::int32_t* destination, std::int32_t stride, const std::int32_t* planar,
                                     std::int32_t channelStride, std::int32_t frames, std::int32_t planarChannels,
                                     std::int32_t channels);

void deinterleavePortable(std::int32_t* planar, std::int32_t channelStride, std::int32_t frames,
                          std::int32_t planarChannels, const std::int32_t* source, std::int32_t stride,
                          std::int32_t channels);
void interleaveShiftedPortable(std::int32_t* destination, std::int32_t stride, const std::int32_t* planar,
                               std::int32_t channelStride, std::int32_t frames, std::int32_t planarChannels,
                               std::int32_t channels);

// The SSE2 forms; null where the build has none.
DeinterleaveFn deinterleaveSse2Form();
InterleaveShiftedFn interleaveShiftedSse2Form();

// The forms the buffer switch uses: SSE2 when built and present, else the portable ones.
DeinterleaveFn selectedDeinterleave();
InterleaveShiftedFn selectedInterleaveShifted();

// The frame of a vector mix run, shared by the SSE2 and AVX2 forms: the terms of a run, eight samples a step, the
// clip, the scalar tail, and the choice of the instance for the run's source count and flags.
//
// Lanes is the form's own type, declared in an unnamed namespace of the file built for its processor, so that every
// instance here stays in that file and none built for AVX2 is shared with the SSE2 file. It gives:
//   Block: eight samples in registers;
//   zero(): a Block of zeros;
//   sumEight<Terms>(terms, offset): the eight samples at offset of terms[0 .. Terms - 1] summed in that order, each
//     add saturating (Terms is 1 or more);
//   clipShift24(Block): clipShiftSamples24 of each sample;
//   store(destination, Block).
#pragma once

#include <cstdint>

#include "codecs/SaturatedMix.h"

// A sum of up to eight terms, each within -2^28 .. 2^28 - 1, cannot overflow at any step, so its wrapped adds are
// exact and equal the saturating ones. A term lies inside when term + 2^28 has none of its three top bits set.
constexpr std::int32_t kSaturatedMixQuietBias = 1 << 28;
constexpr std::int32_t kSaturatedMixLoudBits = static_cast<std::int32_t>(0xE0000000u);

template <typename Lanes>
struct SaturatedMixRuns {
  template <int Sources, bool Accumulate, bool Clip>
  static void mixRun(const SampleMixRun& run) {
    constexpr int kTerms = Sources + (Accumulate ? 1 : 0);
    std::int32_t* const destination = run.destination;
    const std::int32_t* sources[SampleMixRun::kMostSources] = {};
    const std::int32_t* terms[SampleMixRun::kMostSources + 1] = {};
    for (int source = 0; source < Sources; ++source) {
      sources[source] = run.sources[source];
    }
    if constexpr (Accumulate) {
      terms[0] = destination;
    }
    for (int source = 0; source < Sources; ++source) {
      terms[source + (Accumulate ? 1 : 0)] = sources[source];
    }
    const std::int32_t count = run.count;  // the stores may alias run
    std::int32_t i = 0;
    for (; i + 8 <= count; i += 8) {
      typename Lanes::Block sum;
      if constexpr (kTerms == 0) {
        sum = Lanes::zero();
      } else {
        sum = Lanes::template sumEight<kTerms>(terms, i);
      }
      if constexpr (Clip) {
        sum = Lanes::clipShift24(sum);
      }
      Lanes::store(destination + i, sum);
    }
    SampleMixRun tail = run;
    tail.destination = destination + i;
    for (int source = 0; source < Sources; ++source) {
      tail.sources[source] = sources[source] + i;
    }
    tail.count = count - i;
    mixSamplesSaturatedScalar(tail);
  }

  template <int Sources>
  static void mixRunOf(const SampleMixRun& run) {
    if (run.accumulate) {
      run.clip ? mixRun<Sources, true, true>(run) : mixRun<Sources, true, false>(run);
    } else {
      run.clip ? mixRun<Sources, false, true>(run) : mixRun<Sources, false, false>(run);
    }
  }

  // The run mixed by the instance for its source count; more sources than the instances take, by the scalar form.
  static void mix(const SampleMixRun& run) {
    switch (run.sourceCount) {
      case 0:
        return mixRunOf<0>(run);
      case 1:
        return mixRunOf<1>(run);
      case 2:
        return mixRunOf<2>(run);
      case 3:
        return mixRunOf<3>(run);
      case 4:
        return mixRunOf<4>(run);
      default:
        return mixSamplesSaturatedScalar(run);
    }
  }
};

/*
 * Compares the vector forms of the saturating add, the multi-source mix and the 24-bit
 * clip-and-shift with scalar code, sample by sample. A SaturatedMixScope picks the forms this
 * processor can run, and each test keeps its scope alive while calling them. The scalar forms are
 * first pinned with literal results; after that both forms run on copies of the same data and
 * whole buffers are compared, so writes outside the run show as well. The last test checks that
 * the scope gives back the caller's vector state.
 */
#include "codecs/SaturatedMix.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "FpuState.h"
#include "vncore/SampleArray.h"

namespace {

using Samples = std::vector<std::int32_t>;

constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();

// Random words, one in four of them near a limit, so that sums overflow at both ends.
Samples randomSamples(std::mt19937& generator, std::size_t count) {
  const std::int32_t extremes[] = {kMin, kMin + 1, kMax, kMax - 1, -1, 0, 1, kMin / 2, kMax / 2 + 1};
  Samples samples(count);
  for (std::int32_t& sample : samples) {
    const std::uint32_t pick = generator();
    // The two lowest bits decide whether an extreme is used and the bits above them which one: a
    // pick of 4 has low bits 0 and index 1, so it gives kMin + 1.
    sample = (pick & 3) == 0 ? extremes[(pick >> 2) % std::size(extremes)] : static_cast<std::int32_t>(generator());
  }
  return samples;
}

// The vector form against the scalar reference, at every start offset 0..3 (alignment) and every count
// 0..67 (tails of 1..7 samples), over the same guarded buffers: bytes outside the run stay untouched.
void expectVectorMatchesReference(SaturatedAddFn adder) {
  // A fixed seed makes a failure repeat with the same samples.
  std::mt19937 generator(7);
  for (std::int32_t offset = 0; offset < 4; ++offset) {
    for (std::int32_t count = 0; count < 68; ++count) {
      // The furthest run ends at 3 + 67 = 70, so at least ten of the 80 samples lie behind it as a
      // guard.
      const Samples source = randomSamples(generator, 80);
      const Samples destination = randomSamples(generator, 80);
      Samples expected = destination;
      Samples actual = destination;
      addSamplesSaturatedScalar(expected.data() + offset, source.data() + offset, count);
      adder(actual.data() + offset, source.data() + offset, count);
      ASSERT_EQ(actual, expected) << "offset " << offset << " count " << count;
    }
  }
}

// Covers both saturation and sums that only just fit: kMax - 1 + 1 is exactly kMax, and 5 - 7 is
// plainly -2. A negative count must act like an empty run.
TEST(SaturatedMix, ScalarReferenceSaturatesAtBothEnds) {
  Samples destination = {kMax, kMin, kMax, kMin, 5, -5, kMax - 1, kMin + 1};
  const Samples source = {1, -1, kMax, kMin, -7, 7, 1, -1};
  addSamplesSaturatedScalar(destination.data(), source.data(), static_cast<std::int32_t>(destination.size()));
  EXPECT_EQ(destination, (Samples{kMax, kMin, kMax, kMin, -2, 2, kMax, kMin}));
  addSamplesSaturatedScalar(destination.data(), source.data(), -3);
  EXPECT_EQ(destination[0], kMax) << "a negative count wrote";
}

TEST(SaturatedMix, ScopeAdderMatchesTheScalarReferenceByteForByte) {
  const SaturatedMixScope scope;
  expectVectorMatchesReference(scope.adder());
}

TEST(SaturatedMix, Sse2FormMatchesTheScalarReferenceByteForByte) {
  const SaturatedMixScope scope;
  // The scope's choice doubles as the processor check: the SSE2 form is called directly only if
  // the scope handed out that same function.
  if (scope.adder() != addSamplesSaturatedSse2) {
    GTEST_SKIP() << "the processor has no SSE2";
  }
  expectVectorMatchesReference(addSamplesSaturatedSse2);
}

TEST(SaturatedMix, EveryPairOfExtremesMatchesTheReference) {
  // Includes pairs around the limit: 0x3FFFFFFF + 0x40000000 is exactly kMax, while 0x40000000
  // twice is one too many and saturates. On the negative side, -0x40000000 twice is exactly kMin
  // and must pass unchanged.
  const std::int32_t values[] = {kMin, kMin + 1, -0x40000000, -1, 0, 1, 0x3FFFFFFF, 0x40000000, kMax - 1, kMax};
  Samples destination;
  Samples source;
  for (std::int32_t a : values) {
    for (std::int32_t b : values) {
      destination.push_back(a);
      source.push_back(b);
    }
  }
  Samples expected = destination;
  addSamplesSaturatedScalar(expected.data(), source.data(), static_cast<std::int32_t>(expected.size()));
  const SaturatedMixScope scope;
  scope.adder()(destination.data(), source.data(), static_cast<std::int32_t>(destination.size()));
  EXPECT_EQ(destination, expected);
}

// Audio-sized samples that never overflow, but for one pair at each position of a run: that one saturates and
// its neighbours are summed exactly.
TEST(SaturatedMix, OneOverflowAmongQuietSamplesSaturatesOnlyThatSample) {
  const SaturatedMixScope scope;
  std::mt19937 generator(11);
  for (std::size_t position = 0; position < 24; ++position) {
    for (const std::int32_t extreme : {kMax, kMin}) {
      Samples destination(24);
      Samples source(24);
      for (std::size_t i = 0; i < destination.size(); ++i) {
        // Lies between -0x800000 and 0x7FFFFF, so the sum of two such samples stays far inside 32
        // bits.
        destination[i] = static_cast<std::int32_t>(generator() % 0x1000000) - 0x800000;
        source[i] = static_cast<std::int32_t>(generator() % 0x1000000) - 0x800000;
      }
      destination[position] = extreme;
      // One step past the limit, the smallest overflow: kMax + 1 or kMin - 1.
      source[position] = extreme < 0 ? -1 : 1;
      Samples expected = destination;
      addSamplesSaturatedScalar(expected.data(), source.data(), 24);
      scope.adder()(destination.data(), source.data(), 24);
      ASSERT_EQ(destination, expected) << "position " << position;
      EXPECT_EQ(destination[position], extreme);
    }
  }
}

TEST(SaturatedMix, VectorClipShiftMatchesTheCoreLibrarysClipShift) {
  const SaturatedMixScope scope;
  if (scope.vectorClipShift() == nullptr) {
    GTEST_SKIP() << "the processor has no SSE2";
  }
  // Values on, just inside and just outside the signed 24-bit range, where clipping begins, along
  // with zero and the 32-bit limits.
  const std::int32_t edges[] = {kMin, -0x800001, -0x800000, -0x7FFFFF, -1, 0, 1, 0x7FFFFE, 0x7FFFFF, 0x800000, kMax};
  std::mt19937 generator(3);
  for (std::int32_t offset = 0; offset < 4; ++offset) {
    for (std::int32_t count = 0; count < 40; ++count) {
      Samples samples = randomSamples(generator, 48);
      // Overwrites every third sample with an edge value, so clipped and unclipped samples share a
      // vector.
      for (std::size_t i = 0; i < samples.size(); i += 3) {
        samples[i] = edges[generator() % std::size(edges)];
      }
      Samples expected = samples;
      clipShiftSamples24(expected.data() + offset, count);
      scope.vectorClipShift()(samples.data() + offset, count);
      ASSERT_EQ(samples, expected) << "offset " << offset << " count " << count;
    }
  }
}

TEST(SaturatedMix, MixRunReferenceSumsInTheTermsOrder) {
  // The other columns, in order: kMax + kMin + kMax ends at 0x7FFFFFFE and clips to 0x7FFFFF;
  // 0x100 + 0x7FFF00 + 0x200 is 0x800200 and clips likewise; -0x100 - 0x7FFF01 + 1 is exactly
  // -0x800000, which needs no clipping. The shift by 8 then gives the expected words.
  Samples destination = {kMax, kMax, 0x100, -0x100};
  const Samples loud = {kMax, kMin, 0x7FFF00, -0x7FFF01};
  const Samples quiet = {kMin, kMax, 0x200, 0x1};
  SampleMixRun run{destination.data(), {loud.data(), quiet.data()}, 2, 4, true, true};
  mixSamplesSaturatedScalar(run);
  // kMax + kMax saturates before kMin is added: the sum is -1, where the exact sum would clip high.
  EXPECT_EQ(destination, (Samples{static_cast<std::int32_t>(0xFFFFFF00), 0x7FFFFF00, 0x7FFFFF00,
                                  static_cast<std::int32_t>(0x80000000)}));
  run.sourceCount = 0;
  // Without accumulation the old destination isn't a term either, so the run must overwrite it
  // with zeros rather than leave it.
  run.accumulate = false;
  mixSamplesSaturatedScalar(run);
  EXPECT_EQ(destination, Samples(4, 0)) << "no terms is silence";
}

// Audio-sized words (24 bits), or with loud set a mix of those, random words and extremes: quiet runs take the
// exact sums, loud ones the saturating adds, and runs of both switch between them.
Samples mixSamples(std::mt19937& generator, std::size_t count, bool loud) {
  Samples samples = randomSamples(generator, count);
  for (std::int32_t& sample : samples) {
    // With loud set, one sample in four keeps its value from randomSamples; otherwise all are
    // replaced by 24-bit ones.
    if (!loud || generator() % 4 != 0) {
      sample = static_cast<std::int32_t>(generator() % 0x1000000) - 0x800000;
    }
  }
  return samples;
}

// Runs each mix of loudness, source count, accumulate and clip through both mixers. The same run
// record serves both, with only its destination moved to the other copy.
void expectMixRunMatchesReference(SampleMixFn mixer) {
  std::mt19937 generator(5);
  for (const bool loud : {false, true}) {
    for (std::int32_t sources = 0; sources <= SampleMixRun::kMostSources; ++sources) {
      for (const bool accumulate : {false, true}) {
        for (const bool clip : {false, true}) {
          // The step grows with the count: 0 to 8 one by one, then 10, 12, 14, 16, 19, 22 and on
          // to 43. Short tails are covered densely and longer runs sparsely. The highest offset
          // used is 3, so a run ends at 46 at most, inside the 48 samples.
          for (std::int32_t count = 0; count < 44; count += 1 + count / 8) {
            const std::int32_t offset = count % 4;
            std::vector<Samples> terms;
            SampleMixRun run{nullptr, {}, sources, count, accumulate, clip};
            for (std::int32_t source = 0; source < sources; ++source) {
              terms.push_back(mixSamples(generator, 48, loud));
              // This pointer survives later push_backs: when the outer vector grows it moves the
              // inner ones, and a moved vector keeps its sample buffer.
              run.sources[source] = terms.back().data() + offset;
            }
            const Samples destination = mixSamples(generator, 48, loud);
            Samples expected = destination;
            Samples actual = destination;
            run.destination = expected.data() + offset;
            mixSamplesSaturatedScalar(run);
            run.destination = actual.data() + offset;
            mixer(run);
            ASSERT_EQ(actual, expected) << "loud " << loud << " sources " << sources << " accumulate " << accumulate
                                        << " clip " << clip << " count " << count;
          }
        }
      }
    }
  }
}

TEST(SaturatedMix, ScopeMixerMatchesTheScalarReferenceByteForByte) {
  // The sample count given to the scope can change which mixer it picks, so both a zero count and
  // the AVX pass size are tried.
  for (const std::size_t samples : {std::size_t{0}, SaturatedMixScope::kAvxPassSamples}) {
    const SaturatedMixScope scope(samples);
    expectMixRunMatchesReference(scope.mixer());
  }
}

TEST(SaturatedMix, Sse2MixRunMatchesTheScalarReferenceByteForByte) {
  const SaturatedMixScope scope;
  if (scope.adder() != addSamplesSaturatedSse2) {
    GTEST_SKIP() << "the processor has no SSE2";
  }
  expectMixRunMatchesReference(mixSamplesSaturatedSse2);
}

#if defined(__x86_64__)
TEST(SaturatedMix, Avx2MixRunMatchesTheScalarReferenceByteForByte) {
  // The scope must be told of a pass this large, or it might not choose the AVX2 mixer even where
  // the processor has it.
  const SaturatedMixScope scope(SaturatedMixScope::kAvxPassSamples);
  if (scope.mixer() != mixSamplesSaturatedAvx2) {
    GTEST_SKIP() << "the processor has no AVX2";
  }
  expectMixRunMatchesReference(mixSamplesSaturatedAvx2);
}
#endif

// Four quiet terms at the edge of the exact sums (2^28 - 1 and -2^28) and one step beyond it, at every position.
TEST(SaturatedMix, MixRunAtTheEdgeOfExactSumsMatchesTheReference) {
  const SaturatedMixScope scope;
  const std::int32_t edges[] = {(1 << 28) - 1, -(1 << 28), 1 << 28, -(1 << 28) - 1, kMax, kMin};
  for (const std::int32_t edge : edges) {
    for (std::size_t position = 0; position < 16; ++position) {
      std::vector<Samples> terms(4, Samples(16, (1 << 28) - 1));
      // The position also selects the term, which matters for kMin: in term 0 it saturates against
      // the negative destination before the other three are added, in term 3 it meets a positive
      // sum and doesn't saturate.
      terms[position % 4][position] = edge;
      // The destination is a fifth term, as accumulate is set. Five terms of at most 2^28 in size
      // stay below 2^31, so the sum is exact unless the edge value breaks that bound.
      Samples expected(16, edge < 0 ? -(1 << 28) : (1 << 28) - 1);
      Samples actual = expected;
      SampleMixRun run{
          expected.data(), {terms[0].data(), terms[1].data(), terms[2].data(), terms[3].data()}, 4, 16, true, false};
      mixSamplesSaturatedScalar(run);
      run.destination = actual.data();
      scope.mixer()(run);
      ASSERT_EQ(actual, expected) << "edge " << edge << " position " << position;
    }
  }
}

TEST(SaturatedMix, ScopeLeavesTheCallersVectorStateAsItFoundIt) {
  fpu::Image original;
  fpu::save(original);
  // 0x1F80 is the MXCSR default, with all exceptions masked; 0x6000 sets rounding toward zero. A
  // scope that merely loaded the default on leaving would fail the check.
  const std::uint32_t callerMxcsr = 0x1F80 | 0x6000;
  fpu::setMxcsr(callerMxcsr);
  for (const std::size_t samples : {std::size_t{0}, SaturatedMixScope::kAvxPassSamples}) {
    const SaturatedMixScope scope(samples);
    Samples destination(16, kMax);
    const Samples source(16, 1);
    scope.adder()(destination.data(), source.data(), 16);
    const SampleMixRun run{destination.data(), {source.data()}, 1, 16, true, true};
    scope.mixer()(run);
  }
  // Each scope has ended with its loop pass by now. The check must come before the restore, which
  // overwrites MXCSR.
  EXPECT_EQ(fpu::mxcsr(), callerMxcsr);
  fpu::restore(original);
}

}  // namespace

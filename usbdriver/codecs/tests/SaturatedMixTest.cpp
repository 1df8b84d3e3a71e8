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
    sample = (pick & 3) == 0 ? extremes[(pick >> 2) % std::size(extremes)] : static_cast<std::int32_t>(generator());
  }
  return samples;
}

// The vector form against the scalar reference, at every start offset 0..3 (alignment) and every count
// 0..67 (tails of 1..7 samples), over the same guarded buffers: bytes outside the run stay untouched.
void expectVectorMatchesReference(SaturatedAddFn adder) {
  std::mt19937 generator(7);
  for (std::int32_t offset = 0; offset < 4; ++offset) {
    for (std::int32_t count = 0; count < 68; ++count) {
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
  if (scope.adder() != addSamplesSaturatedSse2) {
    GTEST_SKIP() << "the processor has no SSE2";
  }
  expectVectorMatchesReference(addSamplesSaturatedSse2);
}

TEST(SaturatedMix, EveryPairOfExtremesMatchesTheReference) {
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
        destination[i] = static_cast<std::int32_t>(generator() % 0x1000000) - 0x800000;
        source[i] = static_cast<std::int32_t>(generator() % 0x1000000) - 0x800000;
      }
      destination[position] = extreme;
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
  const std::int32_t edges[] = {kMin, -0x800001, -0x800000, -0x7FFFFF, -1, 0, 1, 0x7FFFFE, 0x7FFFFF, 0x800000, kMax};
  std::mt19937 generator(3);
  for (std::int32_t offset = 0; offset < 4; ++offset) {
    for (std::int32_t count = 0; count < 40; ++count) {
      Samples samples = randomSamples(generator, 48);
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

TEST(SaturatedMix, ScopeLeavesTheCallersVectorStateAsItFoundIt) {
  fpu::Image original;
  fpu::save(original);
  const std::uint32_t callerMxcsr = 0x1F80 | 0x6000;
  fpu::setMxcsr(callerMxcsr);
  {
    const SaturatedMixScope scope;
    Samples destination(16, kMax);
    const Samples source(16, 1);
    scope.adder()(destination.data(), source.data(), 16);
  }
  EXPECT_EQ(fpu::mxcsr(), callerMxcsr);
  fpu::restore(original);
}

}  // namespace

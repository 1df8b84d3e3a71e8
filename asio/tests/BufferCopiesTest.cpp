// The buffer switch's transposes: the SSE2 forms give the portable forms' samples for random blocks, every channel
// count, frame counts that are no multiple of the vector block, strides wider than the channels, channel buffers
// longer than the frames taken, fewer channels than the buffers hold, and no source.
#include "BufferCopies.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

namespace {

struct Shape {
  int32_t frames;
  int32_t planarChannels;
  int32_t stride;
  int32_t channels;
};

std::vector<Shape> shapes() {
  std::vector<Shape> all;
  for (int32_t channels = 1; channels <= 32; ++channels) {
    for (const int32_t frames : {0, 1, 3, 4, 5, 31, 32, 33, 255, 256, 257}) {
      all.push_back({frames, channels, channels, channels});          // the ring as wide as the buffers
      all.push_back({frames, channels, channels + 3, channels});      // a wider ring
      all.push_back({frames, channels, 32, channels});                // the widest ring
      all.push_back({frames, channels + 1, channels, channels});      // a buffer more than the ring has
      all.push_back({frames, channels, channels, channels / 2});      // only the first half copied
    }
  }
  return all;
}

std::vector<int32_t> randomSamples(std::mt19937& random, size_t count) {
  std::vector<int32_t> samples(count);
  for (int32_t& sample : samples) {
    sample = static_cast<int32_t>(random());
  }
  return samples;
}

TEST(BufferCopies, TheVectorDeinterleaveGivesThePortableSamples) {
  const DeinterleaveFn vector = deinterleaveSse2Form();
  if (vector == nullptr) {
    GTEST_SKIP() << "no SSE2 form in this build";
  }
  std::mt19937 random(7);
  for (const Shape& shape : shapes()) {
    SCOPED_TRACE(testing::Message() << shape.frames << " frames, " << shape.planarChannels << " buffers, stride "
                                    << shape.stride << ", " << shape.channels << " channels");
    const std::vector<int32_t> source = randomSamples(random, static_cast<size_t>(shape.frames) * shape.stride + 4);
    const size_t planarSize = static_cast<size_t>(shape.frames) * shape.planarChannels;
    for (const bool withSource : {true, false}) {
      std::vector<int32_t> expected = randomSamples(random, planarSize);
      std::vector<int32_t> actual = expected;
      const int32_t* from = withSource ? source.data() : nullptr;
      // Every other channel stride leaves a gap of 3 samples after each channel, which stays as it was.
      const int32_t channelStride = shape.frames + (shape.channels % 2 == 0 ? 3 : 0);
      expected.resize(static_cast<size_t>(channelStride) * shape.planarChannels + 1, 77);
      actual.resize(expected.size(), 77);
      deinterleavePortable(expected.data(), channelStride, shape.frames, shape.planarChannels, from, shape.stride,
                           shape.channels);
      vector(actual.data(), channelStride, shape.frames, shape.planarChannels, from, shape.stride, shape.channels);
      ASSERT_EQ(actual, expected) << (withSource ? "from the ring" : "without a source");
    }
  }
}

TEST(BufferCopies, TheVectorInterleaveGivesThePortableSamples) {
  const InterleaveShiftedFn vector = interleaveShiftedSse2Form();
  if (vector == nullptr) {
    GTEST_SKIP() << "no SSE2 form in this build";
  }
  std::mt19937 random(11);
  for (const Shape& shape : shapes()) {
    SCOPED_TRACE(testing::Message() << shape.frames << " frames, " << shape.planarChannels << " buffers, stride "
                                    << shape.stride << ", " << shape.channels << " channels");
    // Every other channel stride is longer than the frames taken (a part of the buffers).
    const int32_t channelStride = shape.frames + (shape.channels % 2 == 0 ? 5 : 0);
    const std::vector<int32_t> planar =
        randomSamples(random, static_cast<size_t>(channelStride) * shape.planarChannels + 4);
    const size_t ringSize = static_cast<size_t>(shape.frames) * shape.stride;
    for (const bool withPlanar : {true, false}) {
      std::vector<int32_t> expected = randomSamples(random, ringSize);
      std::vector<int32_t> actual = expected;
      const int32_t* from = withPlanar ? planar.data() : nullptr;
      interleaveShiftedPortable(expected.data(), shape.stride, from, channelStride, shape.frames,
                                shape.planarChannels, shape.channels);
      vector(actual.data(), shape.stride, from, channelStride, shape.frames, shape.planarChannels, shape.channels);
      ASSERT_EQ(actual, expected) << (withPlanar ? "from the buffers" : "without buffers");
    }
  }
}

// The portable forms as the buffer switch defines them, on one small block.
TEST(BufferCopies, ThePortableFormsMoveAndShiftEachSample) {
  const std::vector<int32_t> ring = {0x100, 0x200, -0x300, 0x400, 0x500, -0x600};  // 2 frames of 3
  std::vector<int32_t> planar(2 * 4, 99);
  deinterleavePortable(planar.data(), 2, 2, 4, ring.data(), 3, 3);
  EXPECT_EQ(planar, (std::vector<int32_t>{0x100, 0x400, 0x200, 0x500, -0x300, -0x600, 0, 0}));
  std::vector<int32_t> out(2 * 5, 99);
  interleaveShiftedPortable(out.data(), 5, planar.data(), 2, 2, 4, 3);
  EXPECT_EQ(out, (std::vector<int32_t>{1, 2, -3, 0, 0, 4, 5, -6, 0, 0}));
  std::vector<int32_t> second(5, 99);
  interleaveShiftedPortable(second.data(), 5, planar.data() + 1, 2, 1, 4, 3);
  EXPECT_EQ(second, (std::vector<int32_t>{4, 5, -6, 0, 0})) << "the second frame alone";
}

TEST(BufferCopies, TheSelectedFormsAreTheVectorOnesWhereBuilt) {
  if (deinterleaveSse2Form() != nullptr) {
    EXPECT_EQ(selectedDeinterleave(), deinterleaveSse2Form());
    EXPECT_EQ(selectedInterleaveShifted(), interleaveShiftedSse2Form());
  } else {
    EXPECT_EQ(selectedDeinterleave(), &deinterleavePortable);
  }
}

}  // namespace

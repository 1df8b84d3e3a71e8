/*
 * Checks the sizes that PcmFormat::init derives from host channels, wire channels and resolution.
 * Each case is a named row holding the inputs and the complete expected format.
 */
#include "devices/PcmFormat.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct PcmCase {
  const char* name;
  std::uint32_t host;
  std::uint32_t wire;
  std::uint32_t resolution;
  PcmFormat expected;
};

class PcmFormatInit : public testing::TestWithParam<PcmCase> {};

// The wire count sizes the frame, not the host count: 6 wire channels of 3 bytes make 18 although
// the host has 2. The reciprocal is 65536 divided by the wire channels, rounded down, so 6 gives
// 10922. Zero wire channels still expect 32768, and an unknown resolution zeroes the byte sizes
// but keeps the channel counts.
TEST_P(PcmFormatInit, SizesTheFrameFromTheWireChannels) {
  const PcmCase& c = GetParam();
  PcmFormat format{};
  format.init(c.host, c.wire, c.resolution);
  EXPECT_EQ(format.mBytesPerFrame, c.expected.mBytesPerFrame);
  EXPECT_EQ(format.mBytesPerSample, c.expected.mBytesPerSample);
  EXPECT_EQ(format.mWireChannels, c.expected.mWireChannels);
  EXPECT_EQ(format.mHostChannels, c.expected.mHostChannels);
  EXPECT_EQ(format.mReciprocal, c.expected.mReciprocal);
  // The chunk limit in frames is the same number as the reciprocal.
  EXPECT_EQ(format.chunkLimitFrames(), c.expected.mReciprocal);
}

// {bytes per frame, bytes per sample, wire, host, reciprocal}
INSTANTIATE_TEST_SUITE_P(Cases, PcmFormatInit,
                         testing::Values(PcmCase{"TwoHostSixWire24", 2, 6, 24, {18, 3, 6, 2, 10922}},
                                         PcmCase{"Stereo16", 2, 2, 16, {4, 2, 2, 2, 32768}},
                                         PcmCase{"Eight32", 8, 8, 32, {32, 4, 8, 8, 8192}},
                                         PcmCase{"Four20", 4, 4, 20, {12, 3, 4, 4, 16384}},
                                         PcmCase{"NoWireChannels", 2, 0, 24, {0, 3, 0, 2, 32768}},
                                         PcmCase{"UnknownResolution", 2, 2, 12, {0, 0, 2, 2, 32768}},
                                         PcmCase{"CountsClampedTo32", 1000, 0xFFFFFFFF, 24, {96, 3, 32, 32, 2048}}),
                         [](const testing::TestParamInfo<PcmCase>& info) { return std::string(info.param.name); });

}  // namespace

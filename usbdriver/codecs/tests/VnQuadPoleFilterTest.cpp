/*
 * Checks the RIAA filter against a scalar model written out in this document, for each supported
 * rate and variant. VnQuadPoleFilterData::createRIAA loads coefficients, clears histories and
 * returns the function to call; the caller then sets source, destination and count and passes the
 * object to that function. Filter wraps these steps, while ReferenceChannel and ReferencePair
 * compute the expected samples and histories. Further tests cover clamping, rounding, channel
 * layout, refused input, logging and the frequency response. Histories live in the coefficient
 * block, so successive calls on one object continue one stream.
 */
#include "codecs/VnQuadPoleFilterData.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <numbers>
#include <numeric>
#include <ostream>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include "machine/LogSink.h"

namespace {

// Making the filter object copyable or movable breaks the build here, before any test runs.
static_assert(!std::is_copy_constructible_v<VnQuadPoleFilterData> &&
              !std::is_move_constructible_v<VnQuadPoleFilterData>);
static_assert(!std::is_copy_assignable_v<VnQuadPoleFilterData> && !std::is_move_assignable_v<VnQuadPoleFilterData>);

using Samples = std::vector<std::int32_t>;

// mB weighs the four previous inputs and mA the four previous outputs, newest first. The current
// input has an implied weight of 1, and feedback terms are added, so mA already carries its sign.
// mGain scales the result to 24-bit units.
struct RiaaValues {
  std::uint32_t mRate;
  bool mUpSampling;
  double mB[4];
  double mA[4];
  double mGain;
};

// The coefficient sets, rate by rate.
const RiaaValues kSets[] = {
    {44100,
     false,
     {1.0688158831, -0.8623682338, -0.9311841169, 0},
     {0.7287365434, 0.9981248151, -0.7306117283, 0},
     1132462.08},
    {44100,
     true,
     {2.0349993445, 0.1049980335, -1.8950019665, -0.9650006555},
     {0.75031045, 1.089753595, -0.75086336, -0.090306504},
     483938.79552},
    {48000,
     false,
     {1.063397792, -0.873204416, -0.936602208, 0},
     {0.7483994931, 0.9984012021, -0.749998291, 0},
     1048576},
    {48000,
     true,
     {2.032200911, 0.096602733, -1.903397267, -0.967799089},
     {0.667873563, 1.171989885, -0.668382568, -0.172498891},
     484274.33984},
    {88200,
     false,
     {1.0349993445, -0.930001311, -0.9650006555, 0},
     {0.8557748235, 0.9994998397, -0.8562749838, 0},
     437969.22368},
    {96000,
     false,
     {1.0322009111, -0.9355981778, -0.9677990889, 0},
     {0.8667859301, 0.999575444, -0.8672104861, 0},
     403911.4752},
};

// GoogleTest finds this by argument lookup and prints it for a failing parameter in place of a raw
// byte dump.
void PrintTo(const RiaaValues& set, std::ostream* out) {
  *out << set.mRate << " Hz" << (set.mUpSampling ? ", upsampling" : "");
}

// Leaves out spaces and punctuation, which test names may not contain: 44100 or 44100UpSampling.
std::string setName(const testing::TestParamInfo<RiaaValues>& info) {
  return std::to_string(info.param.mRate) + (info.param.mUpSampling ? "UpSampling" : "");
}

// One channel of the filter, written straight from its definition with scalar doubles.
class ReferenceChannel {
 public:
  // Only a reference is kept, so the set must outlive the channel; the callers pass elements of
  // kSets or test parameters.
  explicit ReferenceChannel(const RiaaValues& set) : mSet(set) {}

  // Scales the sample to -1..1, filters it, applies the gain and returns a 24-bit result in the
  // upper bits of the word.
  std::int32_t filter(std::int32_t sample) {
    double y = step(static_cast<double>(sample) / 2147483648.0);
    if (mSet.mUpSampling) {
      // Upsampling feeds a zero after each sample and keeps only the second output. The first
      // still matters, because its step has advanced both histories.
      y = step(0.0);
    }
    // Rounds in the current mode, ties to even by default. The clamp must precede the cast, since
    // converting a double outside the int range is undefined.
    const double rounded = std::clamp(std::nearbyint(y * mSet.mGain), -8388608.0, 8388607.0);
    return static_cast<std::int32_t>(rounded) * 256;
  }

  // Index 0 is the newest value. Outputs are stored before gain and clamp, so a clipped sample
  // doesn't distort the feedback.
  double mX[4] = {};
  double mY[4] = {};

 private:
  double step(double v) {
    const double p1 = mX[0], p2 = mX[1], p3 = mX[2], p4 = mX[3];
    mX[3] = p3, mX[2] = p2, mX[1] = p1, mX[0] = v;
    // The terms are added strictly from left to right. Floating-point addition isn't associative,
    // so regrouping them could change the last bits and break the exact comparison of histories.
    double s = v + mSet.mB[0] * p1 + mSet.mB[1] * p2 + mSet.mB[2] * p3 + mSet.mB[3] * p4;
    const double q1 = mY[0], q2 = mY[1], q3 = mY[2], q4 = mY[3];
    s = s + mSet.mA[0] * q1 + mSet.mA[1] * q2 + mSet.mA[2] * q3 + mSet.mA[3] * q4;
    mY[3] = q3, mY[2] = q2, mY[1] = q1, mY[0] = s;
    return s;
  }

  const RiaaValues& mSet;
};

// Channels 0 and 1 of every frame through two reference channels.
class ReferencePair {
 public:
  explicit ReferencePair(const RiaaValues& set) : mLeft(set), mRight(set) {}

  Samples filter(const Samples& input, std::uint32_t channels) {
    // Starting from a copy of the input leaves channels 2 and up unchanged in the expected output.
    Samples output = input;
    for (std::size_t frame = 0; frame * channels < input.size(); ++frame) {
      output[frame * channels] = mLeft.filter(input[frame * channels]);
      output[frame * channels + 1] = mRight.filter(input[frame * channels + 1]);
    }
    return output;
  }

  // The histories bit for bit: a sum in another order shows here long before it changes a sample.
  void expectHistories(const VnQuadPoleCoefficients& block) const {
    for (int k = 0; k < 4; ++k) {
      // The block stores each history step as a pair, left in column 0 and right in column 1.
      // EXPECT_EQ compares the doubles exactly, without tolerance.
      EXPECT_EQ(block.mInputHistory[k][0], mLeft.mX[k]);
      EXPECT_EQ(block.mInputHistory[k][1], mRight.mX[k]);
      EXPECT_EQ(block.mOutputHistory[k][0], mLeft.mY[k]);
      EXPECT_EQ(block.mOutputHistory[k][1], mRight.mY[k]);
    }
  }

  ReferenceChannel mLeft;
  ReferenceChannel mRight;
};

// Uses a new pair for each call, so the histories start at zero.
Samples referenceOutput(const RiaaValues& set, const Samples& input, std::uint32_t channels) {
  return ReferencePair(set).filter(input, channels);
}

// A filter object set up for one rate and channel count.
class Filter {
 public:
  Filter(std::uint32_t rate, std::uint32_t channels, bool upsampling = false)
      : mFn(mData.createRIAA(rate, channels, upsampling)) {}

  // Must hold before run, which calls mFn without checking it.
  bool ready() const { return mFn != nullptr; }

  // Runs the filter in place over `count` samples from `samples`.
  void run(std::int32_t* samples, std::int32_t count) {
    mData.mpSource = samples;
    mData.mpDestination = samples;
    // The count is in samples over all channels, not in frames.
    mData.mCount = count;
    mFn(&mData);
  }
  void run(Samples& samples) { run(samples.data(), static_cast<std::int32_t>(samples.size())); }

  // Must stay declared before mFn: members are initialised in declaration order, and mFn's
  // initialiser calls createRIAA on this object.
  VnQuadPoleFilterData mData;
  VnQuadPoleFilterFn mFn;
};

TEST(RiaaFilter, ImpulseGivesTheScaledInputThenTheReferenceResponse) {
  Filter filter(44100, 2);
  ASSERT_TRUE(filter.ready());
  Samples samples(2 * 64, 0);
  samples[0] = 0x40000000;
  const Samples expected = referenceOutput(kSets[0], samples, 2);
  filter.run(samples);
  // 0x40000000 is 0.5 of full scale, and 0.5 * 1132462.08 = 566231.04 rounds to 566231. With empty
  // histories, nothing else contributes to frame 0.
  EXPECT_EQ(samples[0], 566231 * 256);
  for (std::size_t frame = 0; frame < 64; ++frame) {
    EXPECT_EQ(samples[2 * frame + 1], 0) << "right channel, frame " << frame;
  }
  EXPECT_EQ(samples, expected);
  // Guards against a filter that only scales: ten frames after the impulse the response must still
  // be nonzero.
  EXPECT_NE(samples[2 * 10], 0);
}

TEST(RiaaFilter, FullScaleInputIsClampedNeverWrapped) {
  Filter negative(44100, 2);
  Samples low(2 * 400, 0);
  for (std::size_t frame = 0; frame < 400; ++frame) {
    low[2 * frame] = INT32_MIN;
    low[2 * frame + 1] = 0x7FFFFF00;
  }
  negative.run(low);
  // The first frame is -1.0 times the gain, rounded, and still in range. Under constant input the
  // feedback then builds up until both channels stick at their limits: -8388608 * 256 is INT32_MIN
  // and 8388607 * 256 is 0x7FFFFF00.
  EXPECT_EQ(low[0], -1132462 * 256);
  EXPECT_EQ(low[2 * 399], INT32_MIN);
  EXPECT_EQ(low[2 * 399 + 1], 0x7FFFFF00);
}

TEST(RiaaFilter, RoundsTiesToEven) {
  // The 48000 Hz set's gain is 2^20: frame 0 gives sample / 2^11 exactly.
  Filter filter(48000, 2);
  // These give 2.5 and 3.5, which round to the even neighbours 2 and 4. Rounding half up would
  // give 3 for the first, and truncation 3 for the second.
  Samples samples = {5 * 1024, 7 * 1024};
  filter.run(samples);
  EXPECT_EQ(samples[0], 2 * 256);
  EXPECT_EQ(samples[1], 4 * 256);
  // A new object is needed, because the first one's histories would add to this frame.
  Filter negative(48000, 2);
  Samples below = {-5 * 1024, -7 * 1024};
  negative.run(below);
  EXPECT_EQ(below[0], -2 * 256);
  EXPECT_EQ(below[1], -4 * 256);
}

TEST(RiaaFilter, StepsOverTheOtherChannelsOfSixChannelFrames) {
  Filter filter(44100, 6);
  // 100 frames of six samples, then 12 samples behind the count that must stay as they are.
  Samples samples(600 + 12);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    samples[i] = static_cast<std::int32_t>(0x01000000 + i * 0x10100);
  }
  Samples expected = referenceOutput(kSets[0], Samples(samples.begin(), samples.begin() + 600), 6);
  expected.insert(expected.end(), samples.begin() + 600, samples.end());
  filter.run(samples.data(), 600);
  EXPECT_EQ(samples, expected);
}

TEST(RiaaFilter, BlocksShorterThanOneFrameAndBadObjectsFilterNothing) {
  Filter filter(44100, 6);
  const Samples original(12, 0x12345600);
  Samples samples = original;
  // Five samples don't make one frame of six. Zero and negative counts must be ignored in the same
  // way.
  filter.run(samples.data(), 5);
  filter.run(samples.data(), 0);
  filter.run(samples.data(), -12);
  EXPECT_EQ(samples, original);

  filter.mData.mpSource = samples.data();
  filter.mData.mpDestination = nullptr;
  filter.mData.mCount = 12;
  filter.mFn(&filter.mData);
  filter.mData.mpSource = nullptr;
  filter.mData.mpDestination = samples.data();
  filter.mFn(&filter.mData);
  filter.mData.mpSource = samples.data();
  VnQuadPoleCoefficients* aligned = filter.mData.mpCoefficients;
  // Moves the pointer 8 bytes off its 16-byte alignment. The function must notice this and return,
  // since aligned SSE loads from such an address would fault.
  filter.mData.mpCoefficients = reinterpret_cast<VnQuadPoleCoefficients*>(reinterpret_cast<std::byte*>(aligned) + 8);
  filter.mFn(&filter.mData);
  filter.mData.mpCoefficients = nullptr;
  filter.mFn(&filter.mData);
  filter.mFn(nullptr);
  EXPECT_EQ(samples, original);

  // Calls the function directly on an object that createRIAA never prepared, with source,
  // destination and count all valid, so that only the missing setup can stop it.
  VnQuadPoleFilterData neverCreated;
  neverCreated.mpSource = samples.data();
  neverCreated.mpDestination = samples.data();
  neverCreated.mCount = 12;
  VnQuadPoleFilterFunction_SSE(&neverCreated);
  EXPECT_EQ(samples, original);
}

// The fourth argument is the first channel of the pair to filter. Starting at channel 2 requires
// channels 2 and 3 to exist, so frames of two or three channels are refused.
TEST(RiaaFilter, ChannelsThreeAndFourNeedFramesOfFourChannels) {
  VnQuadPoleFilterData refused;
  EXPECT_EQ(refused.createRIAA(44100, 2, false, 2), nullptr);
  EXPECT_EQ(refused.createRIAA(44100, 3, true, 2), nullptr);

  VnQuadPoleFilterData pair34;
  const VnQuadPoleFilterFn fn = pair34.createRIAA(44100, 4, false, 2);
  ASSERT_EQ(fn, VnQuadPoleFilterFunction_SSE);
  // Exactly the block, so that a sample past its end would be caught.
  Samples block(4 * 50);
  for (std::size_t i = 0; i < block.size(); ++i) {
    // The arithmetic is unsigned and wraps for small remainders; the cast turns it into signed
    // values from -0x01000000 to 0x00800000.
    block[i] = static_cast<std::int32_t>(0x00400000 * (i % 7) - 0x01000000);
  }
  // The reference filters only channels 0 and 1, so the block is shifted by two samples to bring
  // channels 2 and 3 there. Two zeros at the end complete the last of the 50 frames.
  Samples shifted(block.begin() + 2, block.end());
  shifted.insert(shifted.end(), {0, 0});
  const Samples filtered = referenceOutput(kSets[0], shifted, 4);
  Samples expected = block;
  for (std::size_t frame = 0; frame < 50; ++frame) {
    expected[4 * frame + 2] = filtered[4 * frame];
    expected[4 * frame + 3] = filtered[4 * frame + 1];
  }
  pair34.mpSource = block.data() + 2;
  pair34.mpDestination = block.data() + 2;
  // The count stays at 200 although the pointers start two samples in. The last frame starts at 2
  // + 196 and touches samples 198 and 199, the end of the block; reading a full four-channel frame
  // there would run past it.
  pair34.mCount = static_cast<std::int32_t>(block.size());
  fn(&pair34);
  EXPECT_EQ(block, expected);
}

// One createRIAA call and the function it should return, null where it refuses.
struct Choice {
  std::uint32_t mRate;
  std::uint32_t mChannels;
  bool mUpSampling;
  VnQuadPoleFilterFn mExpected;
};

// The upsampling function is chosen only at 44100 and 48000 Hz; at 88200 and 96000 Hz the request
// is accepted but gets the ordinary function. Other rates in the table, and fewer than two
// channels, give null.
TEST(RiaaFilter, CreateChoosesTheFunctionByRateVariantAndChannels) {
  const Choice choices[] = {
      {44100, 2, true, VnQuadPoleFilterFunction_UpSampling_SSE},
      {44100, 2, false, VnQuadPoleFilterFunction_SSE},
      {48000, 8, true, VnQuadPoleFilterFunction_UpSampling_SSE},
      {48000, 2, false, VnQuadPoleFilterFunction_SSE},
      {88200, 2, true, VnQuadPoleFilterFunction_SSE},
      {96000, 2, true, VnQuadPoleFilterFunction_SSE},
      {96000, 2, false, VnQuadPoleFilterFunction_SSE},
      {32000, 2, true, nullptr},
      {32000, 2, false, nullptr},
      {44100, 1, true, nullptr},
      {44100, 1, false, nullptr},
      {44100, 0, false, nullptr},
  };
  for (const Choice& choice : choices) {
    SCOPED_TRACE(testing::Message() << choice.mRate << " Hz, " << choice.mChannels << " channels, upsampling "
                                    << choice.mUpSampling);
    VnQuadPoleFilterData data;
    // The log is a shared instance, so text from earlier rows would otherwise be compared too.
    machine::LogSink::instance().clear();
    EXPECT_EQ(data.createRIAA(choice.mRate, choice.mChannels, choice.mUpSampling), choice.mExpected);
    const std::string chosen = choice.mExpected == VnQuadPoleFilterFunction_SSE ? "VnQuadPoleFilterFunction_SSE\n"
                               : choice.mExpected == nullptr                    ? ""
                                                             : "VnQuadPoleFilterFunction_UpSampling_SSE\n";
    // The call is logged even when refused, and the function's name follows only on success. At
    // 32000 Hz the log is just the line with freq and chan.
    EXPECT_EQ(machine::LogSink::instance().text(),
              "VnQuadPoleFilterData::createRIAA freq:" + std::to_string(choice.mRate) +
                  " chan:" + std::to_string(choice.mChannels) + "\n" + chosen);
    // Holds for refused rows too: the aligned block, its channel count and its input scale are set
    // up regardless of the result.
    ASSERT_NE(data.mpCoefficients, nullptr);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(data.mpCoefficients) % 16, 0u);
    EXPECT_EQ(data.mpCoefficients->mChannels, choice.mChannels);
    EXPECT_EQ(data.mpCoefficients->mInputScale[0], 2147483648.0);
    EXPECT_EQ(data.mpCoefficients->mInputScale[1], 2147483648.0);
  }
}

// A refusal after a successful setup changes only column 0: its gain and first three coefficients
// become zero, while column 1 keeps the 44100 Hz values. So after a null result the object holds a
// mixture of both calls.
TEST(RiaaFilter, AnUnsupportedRateClearsTheLeftCoefficients) {
  VnQuadPoleFilterData data;
  ASSERT_NE(data.createRIAA(44100, 2, false), nullptr);
  EXPECT_EQ(data.createRIAA(32000, 2, false), nullptr);
  const VnQuadPoleCoefficients& block = *data.mpCoefficients;
  EXPECT_EQ(block.mGain[0], 0.0);
  EXPECT_EQ(block.mGain[1], kSets[0].mGain);
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(block.mFeedForward[k][0], 0.0);
    EXPECT_EQ(block.mFeedback[k][0], 0.0);
    EXPECT_EQ(block.mFeedForward[k][1], kSets[0].mB[k]);
  }
}

class RiaaSet : public testing::TestWithParam<RiaaValues> {
 protected:
  // Random samples over the whole host range, with runs at the extremes that reach the clamp.
  static Samples noise(std::size_t samples, std::uint32_t seed) {
    std::mt19937 random(seed);
    std::uniform_int_distribution<std::int32_t> any(INT32_MIN, INT32_MAX);
    Samples values(samples);
    for (std::size_t i = 0; i < samples; ++i) {
      const std::size_t phase = (i / 256) % 4;
      // The pattern changes every 256 samples: full-range noise, the maximum, noise divided by 64,
      // the minimum. The quiet stretch gives the filter room to come back from the clamp.
      values[i] = phase == 1 ? INT32_MAX : phase == 3 ? INT32_MIN : any(random) / (phase == 0 ? 1 : 64);
    }
    return values;
  }

  // The amplitude of a sine of `frequency` after the filter, from the last half of one second.
  static double amplitudeAt(std::uint32_t frequency) {
    const RiaaValues& set = GetParam();
    Filter filter(set.mRate, 2, set.mUpSampling);
    const std::size_t frames = set.mRate;
    Samples samples(2 * frames);
    for (std::size_t frame = 0; frame < frames; ++frame) {
      const double phase = 2 * std::numbers::pi * frequency * static_cast<double>(frame) / set.mRate;
      // 0.05 of full scale keeps the sine below the clamp, which would falsify the amplitude. For
      // the 44100 Hz set the gain at zero frequency is about 73 times mGain, giving roughly 4.2
      // million against a limit of 8388607.
      samples[2 * frame] = static_cast<std::int32_t>(std::lround(0.05 * 2147483648.0 * std::sin(phase)));
    }
    filter.run(samples);
    // Whole periods only: the shortest whole number of them is rate / gcd(rate, frequency) frames.
    const std::size_t periods = set.mRate / std::gcd(set.mRate, frequency);
    // For 1000 Hz at 44100 Hz the gcd is 100, so 441 frames hold whole periods, and 50 such
    // stretches fill the last 22050 frames. A partial period would leave an error in both sums.
    const std::size_t length = (frames / 2) / periods * periods;
    double inPhase = 0, quadrature = 0;
    for (std::size_t frame = frames - length; frame < frames; ++frame) {
      // Correlating with cosine and sine and combining both by hypot gives the amplitude whatever
      // phase shift the filter adds. Skipping the first half second lets the start-up transient
      // die away.
      const double phase = 2 * std::numbers::pi * frequency * static_cast<double>(frame) / set.mRate;
      inPhase += samples[2 * frame] * std::cos(phase);
      quadrature += samples[2 * frame] * std::sin(phase);
    }
    return 2 * std::hypot(inPhase, quadrature) / static_cast<double>(length);
  }
};

TEST_P(RiaaSet, LoadsTheSetIntoBothChannelsWithClearedHistories) {
  const RiaaValues& set = GetParam();
  VnQuadPoleFilterData data;
  const VnQuadPoleFilterFn fn = data.createRIAA(set.mRate, 2, set.mUpSampling);
  ASSERT_NE(fn, nullptr);
  // Runs two frames so that the histories hold nonzero values; only then does the second
  // createRIAA prove that it clears them.
  Samples dirty = {0x40000000, -0x40000000, 0x10000000, 0x20000000};
  data.mpSource = dirty.data();
  data.mpDestination = dirty.data();
  data.mCount = 4;
  fn(&data);
  ASSERT_EQ(data.createRIAA(set.mRate, 2, set.mUpSampling), fn);
  const VnQuadPoleCoefficients& block = *data.mpCoefficients;
  for (int channel = 0; channel < 2; ++channel) {
    for (int k = 0; k < 4; ++k) {
      EXPECT_EQ(block.mFeedForward[k][channel], set.mB[k]);
      EXPECT_EQ(block.mFeedback[k][channel], set.mA[k]);
      EXPECT_EQ(block.mInputHistory[k][channel], 0.0);
      EXPECT_EQ(block.mOutputHistory[k][channel], 0.0);
    }
    EXPECT_EQ(block.mGain[channel], set.mGain);
  }
}

TEST_P(RiaaSet, MatchesTheReferenceBitForBitAcrossBlocks) {
  const RiaaValues& set = GetParam();
  Filter filter(set.mRate, 2, set.mUpSampling);
  Samples samples = noise(2 * 3000, set.mRate + set.mUpSampling);
  ReferencePair reference(set);
  const Samples expected = reference.filter(samples, 2);
  std::size_t start = 0;
  // Blocks grow as 1, 4, 13, 40 frames and so on, the last cut to what is left. The reference
  // filters everything in one go, so equality shows that histories carry over between calls
  // whatever the block length.
  for (std::size_t frames = 1; start < samples.size(); frames = frames * 3 + 1) {
    const std::size_t count = std::min(2 * frames, samples.size() - start);
    filter.run(samples.data() + start, static_cast<std::int32_t>(count));
    start += count;
  }
  EXPECT_EQ(samples, expected);
  reference.expectHistories(*filter.mData.mpCoefficients);
}

TEST_P(RiaaSet, MagnitudeFollowsTheRiaaCurve) {
  // Dividing by the amplitude at 1 kHz cancels the overall gain, so only the shape of the curve is
  // tested: the RIAA playback curve lies about 19.3 dB higher at 20 Hz and 13.1 dB higher at 100
  // Hz.
  const double reference = amplitudeAt(1000);
  EXPECT_NEAR(20 * std::log10(amplitudeAt(20) / reference), 19.3, 0.1);
  EXPECT_NEAR(20 * std::log10(amplitudeAt(100) / reference), 13.1, 0.1);
}

INSTANTIATE_TEST_SUITE_P(RiaaFilter, RiaaSet, testing::ValuesIn(kSets), setName);

}  // namespace

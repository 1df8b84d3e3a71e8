// The stream configuration chosen from a format table: scores, the same-resolution factor, the bandwidth budget of
// each bus speed, and a stored choice that the table still offers.
#include "StreamConfigChooser.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

namespace {

// Positions in the format table, not rates or bit widths. For the two resolutions used here the
// index is one less than the bytes per sample: 2 stands for 3 bytes, 3 for 4 bytes.
constexpr uint32_t k48000 = 2;  // rate index
constexpr uint32_t k192000 = 6;
constexpr uint32_t k24Bits = 2;  // resolution index
constexpr uint32_t k32Bits = 3;

class StreamConfigChooserTest : public ::testing::Test {
 protected:
  // Marks one format as available. The last table index is the channel count less one, so channels
  // must be at least 1, and the configuration count grows to cover the highest configuration
  // offered.
  void offer(bool output, uint32_t rate, uint32_t resolution, uint32_t channels, uint32_t configuration = 0) {
    mTable->configurationCount = std::max(mTable->configurationCount, configuration + 1);
    FormatTable::Configuration& formats = mTable->configurations[configuration];
    (output ? formats.output : formats.input)[rate][resolution][channels - 1] = 1;
  }
  // The defaults describe a full-speed bus with no stored choice and no current channel counts, so
  // each test names only what it varies.
  bool choose(uint32_t rate, ChannelSettings& out, bool highSpeed = false, const ChannelSettings* stored = nullptr,
              uint32_t inputs = 0, uint32_t outputs = 0) {
    return chooseStreamFormats({rate, mTable.get(), highSpeed, inputs, outputs, stored}, out);
  }

  std::unique_ptr<FormatTable> mTable = std::make_unique<FormatTable>();
};

TEST_F(StreamConfigChooserTest, TheOnlyFormatsOfferedAreChosen) {
  offer(true, k48000, k24Bits, 2);
  offer(false, k48000, k24Bits, 2);
  ChannelSettings out{};
  ASSERT_TRUE(choose(48000, out));
  EXPECT_EQ(out.mSampleRate, 48000u);
  EXPECT_EQ(out.mInChannels, 2u);
  EXPECT_EQ(out.mOutChannels, 2u);
  EXPECT_EQ(out.mInResolution, 24u);
  EXPECT_EQ(out.mOutResolution, 24u);
  EXPECT_EQ(out.mConfiguration, 0u);
  EXPECT_FALSE(choose(44100, out)) << "nothing at another rate";
  EXPECT_FALSE(choose(12345, out)) << "not a table rate";
}

TEST_F(StreamConfigChooserTest, TheBudgetOfTheBusSpeedBoundsTheChoice) {
  // At full speed the 32-channel format is far over the 800 bytes per millisecond and the single
  // channel at 576 fits; at high speed the larger one fits as well and wins.
  offer(true, k192000, k32Bits, 32);  // 32 x 4 x 192 = 24576 bytes per millisecond
  offer(true, k192000, k24Bits, 1);   // 1 x 3 x 192 = 576
  ChannelSettings out{};
  ASSERT_TRUE(choose(192000, out, false));
  EXPECT_EQ(out.mOutChannels, 1u) << "full speed: 800 bytes per millisecond";
  EXPECT_EQ(out.mOutResolution, 24u);
  EXPECT_EQ(out.mInChannels, 0u);
  EXPECT_EQ(out.mInResolution, 24u) << "a direction without channels takes the other's resolution";
  ASSERT_TRUE(choose(192000, out, true));
  EXPECT_EQ(out.mOutChannels, 32u) << "high speed: 24576";
  EXPECT_EQ(streamBandwidth(32, k32Bits, k192000), 24576u);
}

TEST_F(StreamConfigChooserTest, AStoredChoiceThatIsOfferedWins) {
  offer(true, k48000, k24Bits, 8);
  offer(false, k48000, k24Bits, 8);
  offer(true, k48000, k24Bits, 2);
  // The fields run rate, inputs, outputs, configuration, input resolution, output resolution. The
  // stored input resolution of 16 must not survive: with no inputs that direction reports the
  // output's 24.
  ChannelSettings stored{48000, 0, 2, 0, 16, 24};
  ChannelSettings out{};
  ASSERT_TRUE(choose(48000, out, false, &stored));
  EXPECT_EQ(out.mOutChannels, 2u);
  EXPECT_EQ(out.mInChannels, 0u) << "no inputs stored, whatever the inputs offer";
  EXPECT_EQ(out.mInResolution, 24u) << "the output's resolution";

  // No channels either way is a stored choice as well: each direction takes the other's resolution.
  const ChannelSettings none{48000, 0, 0, 0, 20, 32};
  // The stored resolutions differ on purpose, 20 for input and 32 for output, so the result shows
  // them exchanged: 32 for input and 20 for output. Equal values would hide a missing exchange.
  ASSERT_TRUE(choose(48000, out, false, &none));
  EXPECT_EQ(out.mInChannels, 0u);
  EXPECT_EQ(out.mOutChannels, 0u);
  EXPECT_EQ(out.mConfiguration, 0u);
  EXPECT_EQ(out.mInResolution, 32u);
  EXPECT_EQ(out.mOutResolution, 20u);

  struct Case {
    const char* what;
    ChannelSettings stored;
  };
  // Each entry spoils a stored choice in one way: 4 outputs where only 2 and 8 are offered,
  // configuration 3 of a table holding one, 40 inputs, an 18-bit output. The last shows that zero
  // channels do not excuse a bad configuration number.
  const Case refused[] = {
      {"a format not offered", {48000, 0, 4, 0, 24, 24}},
      {"a configuration past the table", {48000, 0, 2, 3, 24, 24}},
      {"more than 32 channels", {48000, 40, 2, 0, 24, 24}},
      {"an unknown resolution", {48000, 0, 2, 0, 24, 18}},
      {"no channels in a configuration past the table", {48000, 0, 0, 1, 24, 24}},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.what);
    // A refused stored choice is no failure: the call still succeeds and falls back to scoring.
    // High speed is needed for the expected result, since 8 channels x 3 bytes x 48 make 1152
    // bytes per millisecond, more than the 800 of full speed.
    ASSERT_TRUE(choose(48000, out, true, &c.stored));
    EXPECT_EQ(out.mOutChannels, 8u) << "the best scoring pair";
    EXPECT_EQ(out.mInChannels, 8u);
  }
}

TEST_F(StreamConfigChooserTest, TheCurrentCountsEarnTheirBonus) {
  offer(true, k48000, k24Bits, 4);
  offer(true, k48000, k24Bits, 2);
  offer(false, k48000, k24Bits, 2);
  offer(false, k48000, k24Bits, 4);
  ChannelSettings out{};
  // The same table is asked twice. With 2 inputs and 2 outputs passed as the current counts the
  // smaller pair wins; with both left at 0 the choice goes back to 4.
  ASSERT_TRUE(choose(48000, out, true, nullptr, 2, 2));
  EXPECT_EQ(out.mInChannels, 2u);
  EXPECT_EQ(out.mOutChannels, 2u);
  ASSERT_TRUE(choose(48000, out, true));
  EXPECT_EQ(out.mInChannels, 4u) << "without the bonus the larger pair scores higher";
}

}  // namespace

/*
 * Checks where the channel modes of the TQ4xx devices come from: the switch byte for some models,
 * the stored request index for the TQ49xx ones, and neither for the rest. It also checks which
 * mode settings a reset touches.
 */
#include "devices/Tq4xxData.h"

#include <gtest/gtest.h>

#include "devices/DeviceNames.h"
#include "devices/DeviceTable.h"

namespace {

TEST(Tq4xxData, ChannelModesFollowTheSwitchesOrTheTq49kIndex) {
  struct Case {
    const char* name;
    KnownDevice device;
    std::uint8_t switches;
    std::uint16_t tq49kIndex;
    bool sixChannelOut;
    bool stereoMix;
  };
  // Bit 3 of the switches (0x08) means six channels out and bit 4 (0x10) stereo mix; 0xE7 is every
  // bit except those two. For TQ4900, 0x4C has bit 6 (0x40) set, which gives stereo mix. The
  // unused source is often filled on purpose: TQ481 ignores index 0x40, and TQ4950 ignores
  // switches 0x18.
  const Case cases[] = {
      {"TQ481 bit 3", DeviceLabels::TQ481, 0x08, 0x40, true, false},
      {"TQ481 bit 4", DeviceLabels::TQ481, 0x10, 0x00, false, true},
      {"TQ472 both bits", DeviceLabels::TQ472, 0x18, 0x00, true, true},
      {"TQ472 other bits", DeviceLabels::TQ472, 0xE7, 0xFFFF, false, false},
      {"TQ4900 index bit 6", DeviceLabels::TQ4900, 0x00, 0x4C, false, true},
      {"TQ4950 default index", DeviceLabels::TQ4950, 0x18, ModeSettings::kTq49kDefault, false, false},
      {"TQ455", DeviceLabels::TQ455, 0xFF, 0xFFFF, false, false},
      {"B1", DeviceLabels::B1, 0xFF, 0xFFFF, false, false},
  };
  for (const Case& c : cases) {
    Tq4xxData data;
    data.mSwitches = c.switches;
    ModeSettings modeSettings;
    modeSettings.mTq49kWIndex = c.tq49kIndex;
    const DeviceIdentity identity = identityOf(c.device);
    EXPECT_EQ(data.isSixChannelOutMode(identity), c.sixChannelOut) << c.name;
    EXPECT_EQ(data.isStereoMixMode(identity, modeSettings), c.stereoMix) << c.name;
  }
}

TEST(ModeSettings, ResetTq49kRequestSetsBothWordsTo12) {
  ModeSettings modeSettings;
  modeSettings.mTq49kWValue = 0x1234;
  modeSettings.mTq49kWIndex = 0x0040;
  // The clock source is given a value of its own to show that the reset leaves it alone.
  modeSettings.mClockSource = 1;
  modeSettings.resetTq49kRequest();
  EXPECT_EQ(modeSettings.mTq49kWValue, 12);
  EXPECT_EQ(modeSettings.mTq49kWIndex, 12);
  EXPECT_EQ(modeSettings.mClockSource, 1u);
}

}  // namespace

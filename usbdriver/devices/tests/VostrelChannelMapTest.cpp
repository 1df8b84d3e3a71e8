/*
 * Checks how a map of route codes turns into input and output channel enable flags for two device
 * identities, kNormal and kWide, whose tables differ. Each table case starts from a map of unused
 * routes, sets one route and converts the same map for both identities. The flags are compared as
 * lists of set indexes, so an extra flag fails a test just as a missing one does.
 */
#include "devices/VostrelChannelMap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "devices/DeviceLists.h"
#include "devices/DeviceNames.h"
#include "devices/DeviceTable.h"

namespace {

// The indexes come out in ascending order, so they can be compared directly with a literal list.
std::vector<int> setFlags(const std::uint8_t (&flags)[ChannelEnableFlags::kChannels]) {
  std::vector<int> set;
  for (std::size_t i = 0; i < ChannelEnableFlags::kChannels; ++i) {
    if (flags[i] != 0) {
      set.push_back(static_cast<int>(i));
    }
  }
  return set;
}

VostrelChannelMap unusedMap() {
  VostrelChannelMap map;
  std::fill(std::begin(map.mRoutes), std::end(map.mRoutes), VostrelChannelMap::kUnused);
  return map;
}

const DeviceIdentity kWide = identityOf(DeviceLists::kWideChannelMapDevice);
const DeviceIdentity kNormal = identityOf(ListOnlyDevices::VostrelSpanholt1B);

TEST(VostrelChannelMap, TheDefaultMapEnablesTheFirstTwoInputsOnly) {
  VostrelChannelMap map;
  map.setDefaults();
  EXPECT_EQ(map.mRoutes[0], 0xA0u);
  EXPECT_EQ(map.mRoutes[1], 0xA1u);
  EXPECT_TRUE(std::all_of(map.mRoutes + 2, std::end(map.mRoutes), [](std::uint32_t r) { return r == 0xFF; }));
  ChannelEnableFlags flags;
  // The output flags start set, so the empty list below shows that toEnableFlags clears them.
  std::fill(std::begin(flags.mOutput), std::end(flags.mOutput), 1);
  map.toEnableFlags(kNormal, flags);
  EXPECT_EQ(setFlags(flags.mInput), (std::vector<int>{0, 1}));
  EXPECT_TRUE(setFlags(flags.mOutput).empty());
}

TEST(VostrelChannelMap, EachRouteCodeSetsItsFlagInTheNormalAndTheWideTable) {
  struct Case {
    bool output;
    std::uint32_t code;
    int normalFlag;  // -1: none
    int wideFlag;
  };
  // A code means something only in its own direction: 0xA0 sets flag 0 as an input and nothing as
  // an output. Output code 0x46 sets flag 2 in the wide table alone.
  const Case cases[] = {
      {false, 0x80, 2, 2},   {false, 0x83, 5, 5},  {false, 0x84, -1, 6}, {false, 0x87, -1, 9},  {false, 0xA0, 0, 0},
      {false, 0xA1, 1, 1},   {false, 0xC0, 6, -1}, {false, 0xC1, 7, -1}, {false, 0x00, -1, -1}, {false, 0x20, -1, -1},
      {false, 0xFF, -1, -1}, {true, 0x00, 2, 4},   {true, 0x03, 5, 7},   {true, 0x04, -1, 8},   {true, 0x07, -1, 11},
      {true, 0x20, 0, 0},    {true, 0x21, 1, 1},   {true, 0x46, -1, 2},  {true, 0x47, -1, 3},   {true, 0xA0, -1, -1},
      {true, 0x80, -1, -1},  {true, 0xFF, -1, -1},
  };
  for (const Case& c : cases) {
    VostrelChannelMap map = unusedMap();
    // The code sits in the fourth route of its direction, yet 0xA0 there must set flag 0: the code
    // picks the flag, not the route's position.
    map.mRoutes[c.output ? VostrelChannelMap::kFirstOutputRoute + 3 : 3] = c.code;
    for (const auto& [identity, flag] : {std::pair{kNormal, c.normalFlag}, std::pair{kWide, c.wideFlag}}) {
      ChannelEnableFlags flags;
      map.toEnableFlags(identity, flags);
      const std::vector<int> expected = flag < 0 ? std::vector<int>{} : std::vector<int>{flag};
      EXPECT_EQ(setFlags(c.output ? flags.mOutput : flags.mInput), expected)
          << (c.output ? "output" : "input") << " code " << std::hex << c.code << (&identity == &kWide ? " wide" : "");
      EXPECT_TRUE(setFlags(c.output ? flags.mInput : flags.mOutput).empty());
    }
  }
}

}  // namespace

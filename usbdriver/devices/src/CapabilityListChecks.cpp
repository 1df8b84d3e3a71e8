// Compile-time checks that the capability lists keep their sizes and relations to the family lists.
#include <cstddef>

#include "devices/CapabilityLists.h"
#include "devices/DeviceListRelations.h"

namespace {

using namespace CapabilityLists;
using namespace DeviceListRelations;

// Distinct devices of a that b names, whatever release either entry requires.
constexpr std::size_t devicesIn(DeviceList a, DeviceList b) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    bool found = false;
    for (const ListMember& each : b) {
      found = found || each.device == a[i].device;
    }
    // A device that b lists twice still adds 1, because found is a flag and not a tally;
    // repeatsEarlier keeps a second entry in a from adding again.
    count += !repeatsEarlier(a, i) && found ? 1 : 0;
  }
  return count;
}

// X10 with the gated release, for two opposite lookups below: devicesIn ignores the release and
// must find the device, while contains must not find this exact entry.
constexpr ListMember kGatedZelm192[] = {{DeviceLabels::X10, DeviceLists::kGatedRelease}};

// Equal size and distinct count rule out duplicates: replacing one entry with a repeat of another
// would keep the size at 36 but drop the distinct count to 35.
static_assert(distinctCount(kSupports192k) == 36 && std::size(kSupports192k) == 36);
static_assert(devicesIn(kSupports192k, DeviceLists::kZelm20) == 16);
static_assert(isSubset(DeviceLists::kZelm210, kSupports192k) && isSubset(DeviceLists::kZelmStereo, kSupports192k));
static_assert(devicesIn(kSupports192k, DeviceLists::kZelm192) == 7);
static_assert(devicesIn(kSupports192k, kTq481Tq4950) == 0, "the 7 further Zelm 192 devices exclude step 2's");
static_assert(devicesIn(kSupports192k, kGatedZelm192) == 1 && !contains(kSupports192k, kGatedZelm192[0]),
              "the gated Zelm 192 entry is matched at any release");
static_assert(makeupOf(kSupports192k).wellmark == 1);
static_assert(contains(kSupports192k, {DeviceLabels::MiraboM52}));
// 5 maker Zelm 2.0, 1 maker Zelm 2.10, 1 maker stereo, 7 maker Zelm 192, the m52 and one further maker device.
static_assert(makeupOf(kSupports192k).varnel == 16);

static_assert(distinctCount(kNoClockSettings) == 3 && devicesIn(kNoClockSettings, DeviceLists::kZelm192) == 1);
static_assert(makeupOf(kNoClockSettings).varnel == 1 && makeupOf(kNoClockSettings).otherVendors == 1);

static_assert(distinctCount(kPanelHighSpeed) == 9 && devicesIn(kPanelHighSpeed, DeviceLists::kZelm192) == 6);
// 6 maker devices and 3 of the TQ4XX family account for all 9, so swapping one for another
// vendor's device fails here although the total stays 9.
static_assert(makeupOf(kPanelHighSpeed).varnel == 6 && makeupOf(kPanelHighSpeed).tolva == 3);
static_assert(contains(kPanelHighSpeed, {DeviceLabels::Ambrel}));

static_assert(makeupOf(kBulkQuirk).otherDevices == 2 && makeupOf(kBulkQuirk).otherVendors == 2);

// The other-vendor count equals the distinct count, so no device of the six named vendors can be
// in this list.
static_assert(distinctCount(kClock41) == 14 && makeupOf(kClock41).otherDevices == 14 &&
              makeupOf(kClock41).otherVendors == 4);
static_assert(areDisjoint(kClock41, kClock40) && makeupOf(kClock40).otherDevices == 1);

static_assert(isSubset(kHideMidiOther, DeviceLists::kInterruptStreaming));
static_assert(makeupOf(kFourChannelLimits).otherDevices == 3);

}  // namespace

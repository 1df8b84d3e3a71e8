/*
 * Checks the set operations on device lists using two small lists that overlap in B2 and X4. Lists
 * may hold the same member twice, and the counts must treat such repeats as one. A member is a
 * device plus an optional release gate, and both parts decide whether two members are equal.
 */
#include "devices/DeviceListRelations.h"

#include <gtest/gtest.h>

#include "devices/DeviceNames.h"

namespace {

using namespace DeviceListRelations;

// B2 stands at index 1 and again at index 6, so these seven entries hold six distinct members.
const ListMember kSmall[] = {{DeviceLabels::B1}, {DeviceLabels::B2}, {DeviceLabels::TQ481}, {DeviceLabels::D8},
                             {DeviceLabels::D9}, {DeviceLabels::X4}, {DeviceLabels::B2}};
const ListMember kOther[] = {{DeviceLabels::B2}, {DeviceLabels::X4}, {DeviceKeys::P01}};

TEST(DeviceListRelations, CountsDistinctMembersOnce) {
  EXPECT_EQ(distinctCount(kSmall), 6u);
  EXPECT_TRUE(repeatsEarlier(kSmall, 6));
  EXPECT_FALSE(repeatsEarlier(kSmall, 1));
  EXPECT_EQ(distinctCount(DeviceList()), 0u);
}

TEST(DeviceListRelations, MakeupCountsNamedVendorsAndFurtherFirms) {
  const VendorMakeup makeup = makeupOf(kSmall);
  // The device counts add up to the distinct count: 1 + 1 + 4 = 6.
  EXPECT_EQ(makeup, (VendorMakeup{.varnel = 1, .tolva = 1, .otherDevices = 4, .otherVendors = 3}))
      << "B1 and X4 have their own vendors, D8 and D9 share one, B2 counts once";
  EXPECT_EQ(makeupOf(kOther), (VendorMakeup{.varnel = 1, .pikard = 1, .otherDevices = 1, .otherVendors = 1}));
}

TEST(DeviceListRelations, OverlapContainmentAndDisjointness) {
  // B2 and X4 are shared. The second B2 in kSmall must not raise this to 3, whichever list comes
  // first.
  EXPECT_EQ(overlap(kSmall, kOther), 2u);
  EXPECT_EQ(overlap(kOther, kSmall), 2u);
  EXPECT_FALSE(isSubset(kOther, kSmall)) << "P01 is missing";
  // The first two entries are B2 and X4, which leaves out P01, the one that broke containment
  // above.
  EXPECT_TRUE(isSubset(DeviceList(kOther).first(2), kSmall));
  EXPECT_FALSE(areDisjoint(kSmall, kOther));
  EXPECT_TRUE(areDisjoint(DeviceList(kSmall).first(1), kOther));
}

TEST(DeviceListRelations, AGatedMemberIsAnotherMemberThanTheUngatedOne) {
  const ListMember gated[] = {{DeviceLabels::X10, 0x0200}};
  const ListMember ungated[] = {{DeviceLabels::X10}};
  // Comparing members looks at the gate itself, so the two differ although both name X10. Looking
  // up an identity applies the gate instead: 0x0200 passes it and 0x0100 does not, while the
  // ungated entry takes either release.
  EXPECT_TRUE(areDisjoint(gated, ungated));
  EXPECT_EQ(gatedCount(gated), 1u);
  EXPECT_EQ(gatedCount(ungated), 0u);
  EXPECT_TRUE(isListed(gated, identityOf(DeviceLabels::X10, 0x0200)));
  EXPECT_FALSE(isListed(gated, identityOf(DeviceLabels::X10, 0x0100)));
  EXPECT_TRUE(isListed(ungated, identityOf(DeviceLabels::X10, 0x0100)));
}

}  // namespace

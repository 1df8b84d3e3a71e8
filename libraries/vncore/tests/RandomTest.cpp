/*
 * Checks Core::random against fixed sequences for given seeds, then checks its range. The
 * generator keeps state between calls, so each test seeds it first.
 */
#include "vncore/Random.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

TEST(Random, SequencesFollowTheSeed) {
  struct SeedCase {
    ULONG seed;
    LONG values[3];
  };
  const SeedCase cases[] = {
      {0, {4412, 29492, 6008}},
      {1, {857, 21545, 32087}},
      {0xFFFFFFFF, {7971, 4676, 12700}},
      {123456789, {19009, 31653, 15061}},
  };
  for (const SeedCase& seedCase : cases) {
    SCOPED_TRACE(testing::Message() << "seed " << seedCase.seed);
    Core::seedRandom(seedCase.seed);
    for (LONG value : seedCase.values) {
      EXPECT_EQ(Core::random(), value);
    }
  }
}

TEST(Random, ValuesStayBelow32767) {
  Core::seedRandom(42);
  LONG largest = 0;
  for (int i = 0; i < 200000; ++i) {
    const LONG value = Core::random();
    ASSERT_GE(value, 0);
    ASSERT_LE(value, 32766);
    largest = std::max(largest, value);
  }
  // The bounds above would also pass for a generator that returned only small values; this rules
  // that out.
  EXPECT_GT(largest, 32000);
}

}  // namespace

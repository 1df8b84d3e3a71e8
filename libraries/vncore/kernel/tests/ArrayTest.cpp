// Core::Array: growth, overflow, sorted and unsorted search.
#include "vncore/Array.h"

#include <gtest/gtest.h>

#include "nt/Ntddk.h"
#include "nt/PoolAccounting.h"
#include "testing/CoreModule.h"

namespace {

// The base fixture supplies log(), through which the tests read what the array wrote to the
// library log.
class Arrays : public testkit::CoreModule {};

// Compares instead of subtracting, because left - right on two LONGs can overflow, for example
// with the lowest LONG and 1.
LONG_PTR compareLongs(const void* a, const void* b) {
  const LONG left = *static_cast<const LONG*>(a);
  const LONG right = *static_cast<const LONG*>(b);
  return left < right ? -1 : left > right ? 1 : 0;
}

TEST_F(Arrays, GrowthTable) {
  // Each row holds the elements present first, the elements added next and the capacity expected
  // afterwards. The capacities are multiples of 16, but growth is more than rounding up: 112 + 1 =
  // 113 would round to 128, while the row expects 144.
  const struct {
    ULONG filled;
    ULONG added;
    ULONG capacity;
  } cases[] = {{0, 1, 16}, {16, 1, 32}, {32, 1, 48}, {112, 1, 144}, {0, 40, 48}, {32, 33, 80}};
  for (const auto& c : cases) {
    Core::Array array;
    array.init(sizeof(LONG), compareLongs);
    std::vector<LONG> values(c.filled + c.added, 3);
    // The empty rows skip this step, since addUnsorted answers false for n of 0 and the assertion
    // would end the test.
    if (c.filled != 0) {
      ASSERT_TRUE(array.addUnsorted(values.data(), c.filled));
    }
    const ULONG before = array.capacity();
    ASSERT_TRUE(array.addUnsorted(values.data(), c.added));
    EXPECT_EQ(array.capacity(), c.capacity) << c.filled << " + " << c.added << " from capacity " << before;
    EXPECT_EQ(array.count(), c.filled + c.added);
    array.term();
  }
}

TEST_F(Arrays, RefusesNothingToAddSizesThatOverflowAndMissingMemory) {
  Core::Array array;
  array.init(sizeof(LONG), compareLongs);
  const LONG value = 1;
  EXPECT_FALSE(array.addUnsorted(nullptr, 1));
  EXPECT_FALSE(array.addUnsorted(&value, 0));
  // One failure is armed, so the first add fails and the same add below succeeds. The exact log
  // comparison also shows that the two refusals above logged nothing.
  nt::failNextPoolAllocations(1);
  EXPECT_FALSE(array.add(&value, 1));
  EXPECT_EQ(log(), "Core::Array::addUnsorted out of memory\n");
  EXPECT_EQ(array.count(), 0u);
  EXPECT_TRUE(array.add(&value, 1));
  array.term();

  // Sixteen elements of 0xFFFFFFFF bytes need 0xFFFFFFFF0 bytes, which does not fit in 32 bits.
  // The refusal has to come before the copy, because value is only four bytes long.
  Core::Array huge;
  huge.init(0xFFFFFFFFu, nullptr);
  EXPECT_FALSE(huge.addUnsorted(&value, 1)) << "16 elements of 4 GiB were granted";
  huge.term();
}

TEST_F(Arrays, AddKeepsItSortedAndFindUsesEitherSearch) {
  Core::Array array;
  array.init(sizeof(LONG), compareLongs);
  EXPECT_TRUE(array.isSorted());
  for (LONG value : {50, 10, 40, 20, 30}) {
    ASSERT_TRUE(array.add(&value, 1));
  }
  EXPECT_TRUE(array.isSorted());
  for (ULONG i = 0; i < 5; ++i) {
    EXPECT_EQ(*static_cast<LONG*>(array.at(i)), static_cast<LONG>(10 * (i + 1)));
  }
  EXPECT_EQ(array.at(5), nullptr);
  LONG_PTR index = 0;
  const LONG key = 40;
  EXPECT_EQ(*static_cast<LONG*>(array.find(&key, &index)), 40);
  EXPECT_EQ(index, 3);

  // Appended behind 50, the 5 lies at index 5 and breaks the order. A binary search over 10, 20,
  // 30, 40, 50, 5 would turn left at the middle and miss it, so finding it proves the linear scan.
  const LONG late = 5;
  ASSERT_TRUE(array.addUnsorted(&late, 1));
  EXPECT_FALSE(array.isSorted());
  EXPECT_EQ(*static_cast<LONG*>(array.find(&late, &index)), 5);
  EXPECT_EQ(index, 5) << "the linear scan";
  const LONG absent = 7;
  EXPECT_EQ(array.find(&absent, &index), nullptr);
  EXPECT_EQ(index, -1);
  array.sort();
  EXPECT_TRUE(array.isSorted());
  EXPECT_EQ(*static_cast<LONG*>(array.at(0)), 5);
  array.term();
  EXPECT_EQ(array.count(), 0u);
  EXPECT_EQ(array.capacity(), 0u);
}

}  // namespace

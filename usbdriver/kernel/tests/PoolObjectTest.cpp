/*
 * Checks that new and delete of a class derived from PoolObject use the pool of the current
 * driver. The counter given to the constructor and the pool accounting together show whether an
 * object was built and whether its memory came and went.
 */
#include "kernel/PoolObject.h"

#include <gtest/gtest.h>

#include "nt/DriverContext.h"
#include "nt/PoolAccounting.h"

namespace {

struct Block : PoolObject {
  explicit Block(int* built) { ++*built; }
  char bytes[40] = {};
};

class PoolObjects : public ::testing::Test {
 protected:
  nt::DriverId mDriver = nt::registerDriver("pool object test", nullptr);
};

TEST_F(PoolObjects, NewAndDeleteGoThroughTheDriversPool) {
  nt::DriverScope scope(mDriver);
  int built = 0;
  Block* block = new (std::nothrow) Block(&built);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(built, 1);
  EXPECT_EQ(nt::poolUsage(mDriver).blocks, 1u);
  // Only a lower bound, as the allocation may be larger than the object.
  EXPECT_GE(nt::poolUsage(mDriver).bytes, sizeof(Block));
  delete block;
  EXPECT_EQ(nt::poolUsage(mDriver).blocks, 0u);
}

TEST_F(PoolObjects, AnExhaustedPoolAnswersNullAndBuildsNothing) {
  nt::DriverScope scope(mDriver);
  int built = 0;
  nt::failNextPoolAllocations(1);
  // A null from the non-throwing new makes the expression skip the constructor, so the counter
  // stays 0.
  EXPECT_EQ(new (std::nothrow) Block(&built), nullptr);
  EXPECT_EQ(built, 0);
  EXPECT_EQ(nt::poolUsage(mDriver).blocks, 0u);
}

}  // namespace

// The descriptor tree lives in the driver's pool, so a tree left alive at unload is reported.
#include <gtest/gtest.h>

#include "DescriptorBytes.h"
#include "engine/UsbConfiguration.h"
#include "nt/DriverContext.h"
#include "nt/PoolAccounting.h"

namespace {

std::vector<std::uint8_t> streamingSet() {
  return DescriptorBytes()
      .configuration(1)
      .audioStreaming(1, 0, 0)
      .audioStreaming(1, 1, 1)
      .streamingGeneral()
      .format(2, 24, {44100, 48000})
      .isoOut(0x01, 192)
      .bytes();
}

class DescriptorTreePool : public ::testing::Test {
 protected:
  // The threadsafe style starts the child of a death test by running the test binary afresh, so
  // the child registers the driver and builds the tree itself.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }

  nt::DriverId mDriver = nt::registerDriver("descriptor tree test", nullptr);
};

TEST_F(DescriptorTreePool, TheTreeAndItsCopiesAreDriverPoolFreedWithTheTree) {
  nt::DriverScope scope(mDriver);
  ConfigurationPtr configuration = parseConfiguration(streamingSet());
  ASSERT_EQ(configuration->interfaceCount(), 1);
  ASSERT_NE(configuration->rawData(), nullptr);
  EXPECT_GT(nt::poolUsage(mDriver).blocks, 4u);
  // The tree has to go before the count is read, because the pointer would otherwise keep its
  // blocks until the end of the test.
  configuration.reset();
  EXPECT_EQ(nt::poolUsage(mDriver).blocks, 0u);
  nt::verifyPoolReleased(mDriver);
}

TEST_F(DescriptorTreePool, ATreeLeftAliveAtUnloadIsReported) {
  // release() gives up ownership without deleting, so the tree's blocks are still held when the
  // pool is verified. This happens in the child process, so the leak leaves the parent's count
  // alone.
  EXPECT_DEATH(
      {
        nt::DriverScope scope(mDriver);
        ConfigurationPtr configuration = parseConfiguration(streamingSet());
        configuration.release();
        nt::verifyPoolReleased(mDriver);
      },
      "DRIVER_VERIFIER_DETECTED_VIOLATION.*descriptor tree test unloaded holding [0-9]+ pool block");
}

}  // namespace

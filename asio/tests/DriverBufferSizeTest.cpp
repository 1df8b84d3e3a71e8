// The buffer sizes the driver offers and accepts: at most half of the input ring at the driver's input channel
// count (the ring of 0x80000 bytes holds 16384 frames of up to 8 channels, 4096 of 32), as a power of two.
#include <gtest/gtest.h>

#include <vector>

#include "AsioRegistry.h"
#include "VLAsioDriver.h"
#include "machine/Registry.h"

namespace {

constexpr char kSettings[] = "SOFTWARE\\ASIO\\Tarvik USB ASIO driver\\Settings";

void onSwitch(int32_t, ASIOBool) {}
void onRate(ASIOSampleRate) {}
int32_t onMessage(int32_t, int32_t, void*, double*) {
  return 0;
}

struct BoundCase {
  uint32_t inputs;
  int32_t largest;
};

class DriverBufferSizes : public testing::TestWithParam<BoundCase> {
 protected:
  void SetUp() override { machine::Registry::instance().clear(); }
  void TearDown() override { machine::Registry::instance().clear(); }
};

TEST_P(DriverBufferSizes, TheLargestBufferIsHalfTheInputRingAtTheChannelCount) {
  const BoundCase bound = GetParam();
  ASSERT_TRUE(AsioRegistry(kSettings).writeDWORD("LastInputs", bound.inputs));
  auto* driver = new VLAsioDriver(nullptr);
  driver->AddRef();
  int32_t low = 0;
  int32_t high = 0;
  int32_t preferred = 0;
  int32_t step = 0;
  ASSERT_EQ(driver->getBufferSize(&low, &high, &preferred, &step), ASE_OK);
  EXPECT_EQ(low, 32);
  EXPECT_EQ(high, bound.largest);
  EXPECT_EQ(preferred, 256);
  EXPECT_EQ(step, -1);

  ASIOCallbacks callbacks{onSwitch, onRate, onMessage, nullptr};
  std::vector<ASIOBufferInfo> infos = {{ASIOTrue, 0, {nullptr, nullptr}}, {ASIOFalse, 0, {nullptr, nullptr}}};
  EXPECT_EQ(driver->createBuffers(infos.data(), 2, bound.largest * 2, &callbacks), ASE_InvalidParameter)
      << "a buffer the ring cannot hold twice is refused";
  EXPECT_EQ(driver->createBuffers(infos.data(), 2, bound.largest, &callbacks), ASE_OK);
  EXPECT_EQ(driver->disposeBuffers(), ASE_OK);
  driver->Release();
}

// 0x80000 / (channels x 4) frames, in whole blocks of 256, at most 16384; half of that, as a power of two.
INSTANTIATE_TEST_SUITE_P(InputCounts, DriverBufferSizes,
                         testing::Values(BoundCase{2, 4096}, BoundCase{16, 4096}, BoundCase{17, 2048},
                                         BoundCase{24, 2048}, BoundCase{32, 2048}));

}  // namespace

// Buffer allocations that fail: this program supplies the core library's allocation entry points itself, so that
// a test can make the next allocations fail. Nothing of a failed allocation is kept, and a later one of the same
// size allocates afresh, so no success is ever reported with buffers missing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "AsioBufferSet.h"
#include "VLAsioDriver.h"
#include "vncore/Memory.h"

namespace {

int gFailFrom = -1;  // the allocation index from which allocations fail; -1: none fails
int gFailCount = 0;  // how many fail from there
int gAllocations = 0;

// Makes count allocations fail, starting with the one after `after` more have succeeded.
void failAllocations(int after, int count) {
  gFailFrom = gAllocations + after;
  gFailCount = count;
}

}  // namespace

namespace Core {

void* alloc(std::size_t size) {
  const int index = gAllocations++;
  if (gFailFrom >= 0 && index >= gFailFrom && index < gFailFrom + gFailCount) {
    return nullptr;
  }
  return std::malloc(size == 0 ? 1 : size);
}

void free(void* pointer) {
  std::free(pointer);
}

}  // namespace Core

namespace {

TEST(BufferAllocationFailure, AFailedAllocationKeepsNothingAndTheSameSizeIsAllocatedAgain) {
  for (int failing = 0; failing < 4; ++failing) {
    SCOPED_TRACE(failing);
    AsioBufferSet set(true);
    failAllocations(failing, 1);
    EXPECT_FALSE(set.allocate(0, 2, 64, true));
    EXPECT_EQ(set.channels(), 0);
    EXPECT_EQ(set.half(0), nullptr);
    EXPECT_EQ(set.half(1), nullptr);
    EXPECT_EQ(set.interleaved(), nullptr);
    ASSERT_TRUE(set.allocate(0, 2, 64, true));
    EXPECT_NE(set.half(0), nullptr);
    EXPECT_NE(set.half(1), nullptr);
    EXPECT_NE(set.interleaved(), nullptr);
    EXPECT_NE(set.dummy(), nullptr);
    EXPECT_EQ(set.channelPointers(1)[1], set.half(1) + 64);
  }
}

void onSwitch(int32_t, ASIOBool) {}
void onRate(ASIOSampleRate) {}
int32_t onMessage(int32_t, int32_t, void*, double*) {
  return 0;
}

TEST(BufferAllocationFailure, CreateBuffersAfterAFailureOfTheSameSizeHandsOutBuffers) {
  auto* driver = new VLAsioDriver(nullptr);
  driver->AddRef();
  ASIOCallbacks callbacks{onSwitch, onRate, onMessage, nullptr};
  std::vector<ASIOBufferInfo> infos = {{ASIOTrue, 0, {nullptr, nullptr}}, {ASIOFalse, 1, {nullptr, nullptr}}};
  failAllocations(0, 1);
  EXPECT_EQ(driver->createBuffers(infos.data(), 2, 256, &callbacks), ASE_NoMemory);
  EXPECT_EQ(driver->createBuffers(infos.data(), 2, 256, &callbacks), ASE_OK);
  for (const ASIOBufferInfo& info : infos) {
    EXPECT_NE(info.buffers[0], nullptr);
    EXPECT_NE(info.buffers[1], nullptr);
  }
  EXPECT_EQ(driver->disposeBuffers(), ASE_OK);
  driver->Release();
}

}  // namespace

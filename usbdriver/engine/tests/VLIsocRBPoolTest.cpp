// The pools of request blocks: their sizes, claims in pool order, the oldest completed input, the pipe binding,
// the reset that waits for no request in flight, and the four pools of the device with their drain wait.
#include "engine/VLIsocRBPool.h"

#include <gtest/gtest.h>

#include "FakeKernelDevice.h"
#include "IsocTestSupport.h"
#include "engine/VLDevice.h"
#include "nt/KeWait.h"
#include "testing/SystemThread.h"

namespace {

using isoctest::DriverPoolTest;
using isoctest::EndpointPtr;
using isoctest::isocIn;
using isoctest::isocOut;
using isoctest::logged;

// The stack size handed on when request blocks are allocated; no expectation depends on its value.
constexpr CCHAR kStack = 3;

class VLIsocRBPoolTest : public DriverPoolTest {};

TEST_F(VLIsocRBPoolTest, TheBlockCountIsHeldToFourToTwenty) {
  const LONG cases[][2] = {{-1, 4}, {2, 4}, {4, 4}, {10, 10}, {20, 20}, {30, 20}};
  for (const auto& [asked, held] : cases) {
    // The block objects exist from construction on, before allocate is called, so block() already
    // answers here. An index equal to the count yields null.
    VLIsocRBPool pool(asked);
    EXPECT_EQ(pool.count(), held) << asked;
    EXPECT_NE(pool.block(held - 1), nullptr);
    EXPECT_EQ(pool.block(held), nullptr);
  }
}

TEST_F(VLIsocRBPoolTest, AFullPoolClaimsNothingAndChangesNothing) {
  EndpointPtr pipe = isocIn(192);
  VLIsocRBPool pool(4);
  pool.allocate(0, kStack);
  ASSERT_TRUE(pool.setPipe(pipe.get()));
  for (LONG at = 0; at < 4; ++at) {
    // Reads and writes draw from the same blocks, and each claim takes the first free one, so the
    // kind of claim does not affect the order.
    VLIsocRB* block = at % 2 == 0 ? pool.claimForRead(10 + at, 5) : pool.claimForWrite(10 + at);
    ASSERT_EQ(block, pool.block(at));
  }
  EXPECT_EQ(pool.claimForRead(99, 5), nullptr);
  EXPECT_EQ(pool.claimForWrite(99), nullptr);
  // The failed claims must not leave a trace: the use counts stay at 1 and the frames are still 10
  // to 13, not 99.
  for (LONG at = 0; at < 4; ++at) {
    EXPECT_EQ(pool.block(at)->useCount(), 1);
    EXPECT_EQ(pool.block(at)->startFrame(), static_cast<ULONG>(10 + at));
  }
  EXPECT_EQ(pool.countPending(), 4);
  EXPECT_TRUE(pool.hasPending());
  EXPECT_TRUE(logged("...found pending VLIsocRB\n"));
  // Dropping the use count to zero is what frees a block; the next claim finds this one although
  // it lies in the middle of the pool.
  pool.block(2)->unuse();
  EXPECT_EQ(pool.claimForWrite(100), pool.block(2));
}

// Blocks whose buffer could not be allocated are passed over: the pool has fewer usable blocks than its count.
TEST_F(VLIsocRBPoolTest, ClaimsPassOverBlocksThatCouldNotAllocate) {
  VLIsocRBPool pool(4);
  nt::failNextPoolAllocations(3);  // the first block's IRP, URB and buffer
  pool.allocate(0, kStack);
  // Ends the forced failures, so that none can reach a later allocation.
  nt::failNextPoolAllocations(0);
  EXPECT_FALSE(pool.block(0)->isAllocated());
  EXPECT_EQ(pool.claimForWrite(1), pool.block(1));
  EXPECT_EQ(pool.claimForWrite(1), pool.block(2));
  EXPECT_EQ(pool.claimForWrite(1), pool.block(3));
  EXPECT_EQ(pool.claimForWrite(1), nullptr);
  // The unallocated block is not counted as pending: three were claimed, and the fourth claim
  // failed without adding to the count.
  EXPECT_EQ(pool.countPending(), 3);
}

// Only completed blocks are read: a block still in flight with an earlier frame is not the oldest.
TEST_F(VLIsocRBPoolTest, TheOldestCompletedInputIsTheFirstOfTheLowestFrame) {
  EndpointPtr pipe = isocIn(192);
  VLIsocRBPool pool(5);
  pool.allocate(0, kStack);
  ASSERT_TRUE(pool.setPipe(pipe.get()));
  EXPECT_EQ(pool.oldestCompleted(), nullptr);
  const ULONG frames[] = {30, 10, 10, 5, 40};
  for (ULONG frame : frames) {
    VLIsocRB* block = pool.claimForRead(frame, 5);
    ASSERT_NE(block, nullptr);
    // A block counts as completed input only when it is not idle and its use count is zero. The
    // claim and this call meet the first condition; unuse meets the second.
    block->setIdle(0);
  }
  EXPECT_EQ(pool.oldestCompleted(), nullptr);
  for (LONG at : {0, 1, 2, 4}) {
    pool.block(at)->unuse();
  }
  // Blocks 1 and 2 both hold frame 10, and the lower index wins the tie.
  EXPECT_EQ(pool.oldestCompleted(), pool.block(1));  // block 3 (frame 5) is still in flight
  pool.block(3)->unuse();
  EXPECT_EQ(pool.oldestCompleted(), pool.block(3));
  // Marking a block idle takes it out of the search, as if its data had been consumed. With blocks
  // 3 and 1 gone, block 2 with frame 10 comes before blocks 0 and 4 with 30 and 40.
  pool.block(3)->setIdle(1);
  pool.block(1)->setIdle(1);
  EXPECT_EQ(pool.oldestCompleted(), pool.block(2));
}

TEST_F(VLIsocRBPoolTest, AResetWaitsUntilNoBlockIsInFlight) {
  VLIsocRBPool pool(4);
  pool.allocate(1, kStack);
  VLIsocRB* flying = pool.claimForWrite(70);
  VLIsocRB* done = pool.claimForWrite(80);
  done->setIdle(0);
  done->unuse();
  // The reset is all or nothing: one block in flight stops it, and even the completed block keeps
  // its state.
  EXPECT_FALSE(pool.resetAll());
  EXPECT_EQ(done->isIdle(), 0);
  EXPECT_EQ(flying->useCount(), 1);
  flying->unuse();
  EXPECT_TRUE(pool.resetAll());
  for (LONG at = 0; at < 4; ++at) {
    EXPECT_EQ(pool.block(at)->isIdle(), 1);
    EXPECT_EQ(pool.block(at)->startFrame(), 0u);
    EXPECT_EQ(pool.block(at)->useCount(), 0);
  }
}

struct BindCase {
  UCHAR highSpeed;
  UCHAR interval;
  UCHAR perMicroframe;
};

// The flag needs both the speed given to allocate and the interval of the endpoint given to
// setPipe. At high speed an interval of 4 means 2^3 = 8 microframes, one packet per millisecond,
// so it does not qualify; at full speed an interval of 1 is a whole frame.
TEST_F(VLIsocRBPoolTest, BindingSetsOnePacketPerMicroframeOnlyForHighSpeedIntervalOne) {
  for (const BindCase& bind : {BindCase{1, 1, 1}, BindCase{1, 4, 0}, BindCase{0, 1, 0}}) {
    EndpointPtr pipe = isocIn(192, bind.interval);
    VLIsocRBPool pool(4);
    pool.allocate(bind.highSpeed, kStack);
    ASSERT_TRUE(pool.setPipe(pipe.get()));
    EXPECT_EQ(pool.pipe(), pipe.get());
    // Looking at the last of the four blocks shows that the binding reaches beyond the first.
    EXPECT_EQ(pool.block(3)->isPerMicroframe(), bind.perMicroframe);
  }
}

TEST_F(VLIsocRBPoolTest, AnEndpointWithPacketsAboveTheSlotIsRefused) {
  EndpointPtr fits = isocOut(1024);
  // In a high-speed endpoint descriptor bits 11 and 12 of the packet size give the additional
  // transactions per microframe. 0x0800 adds one, so 600 bytes become 2 * 600 = 1200, above the
  // 1024 that the first endpoint just reaches.
  EndpointPtr wide = isocOut(0x0800 | 600);
  VLIsocRBPool pool(4);
  pool.allocate(1, kStack);
  ASSERT_TRUE(pool.setPipe(fits.get()));
  EXPECT_FALSE(pool.setPipe(wide.get()));
  // A refusal also drops the earlier binding, so the pool does not go on using the previous
  // endpoint.
  EXPECT_EQ(pool.pipe(), nullptr);
  EXPECT_TRUE(logged("VLIsocRBPool::setPipe - endpoint 02: packets of 1200 bytes exceed 1024, refused\n"));
  // No block has been claimed yet, so the null comes from the lack of a pipe and not from a full
  // pool.
  EXPECT_EQ(pool.claimForRead(1, 8), nullptr);
  // Null is accepted as a way to leave the pool without a pipe.
  EXPECT_TRUE(pool.setPipe(nullptr));
}

class VLDeviceIsocPoolsTest : public DriverPoolTest {
 protected:
  // Returns null when the allocation fails, so tests check the result before using it. The caller
  // deletes the device, and must do so before the fixture goes, because the device is given the
  // addresses of both members.
  VLDevice* makeDevice() {
    return new (std::nothrow)
        VLDevice(reinterpret_cast<VlDriverSM*>(&mSharedBlock), u"\\Registry\\Test", &mKernelDevice, 0);
  }

  FakeKernelDevice mKernelDevice;
  ULONG mSharedBlock = 0;
};

TEST_F(VLDeviceIsocPoolsTest, EveryStartAllocatesTheFourPoolsWithoutLeaking) {
  VLDevice* device = makeDevice();
  ASSERT_NE(device, nullptr);
  EXPECT_EQ(device->feedbackPool().count(), 10);
  EXPECT_EQ(device->keepAlivePool().count(), 10);
  EXPECT_EQ(device->isocInPool().count(), 10);
  EXPECT_EQ(device->isocOutPool().count(), 5);
  const nt::PoolUsage constructed = usage();
  device->setHighSpeed(1);
  device->setIrpPoolsHighSpeed(kStack);
  const nt::PoolUsage started = usage();
  // The pools hold 10 + 10 + 10 + 5 = 35 blocks, so a start adds 105 allocations.
  EXPECT_EQ(started.blocks - constructed.blocks, 35u * 3);  // an IRP, a URB and a buffer per block
  for (int restart = 0; restart < 10; ++restart) {
    // Alternating the speed makes each start replace buffers laid out for the other one. The last
    // pass has restart 9, which is high speed again, so the byte total can be compared with the
    // first start.
    device->setHighSpeed(restart % 2);
    device->setIrpPoolsHighSpeed(kStack);
  }
  EXPECT_EQ(usage().blocks, started.blocks);
  EXPECT_EQ(usage().bytes, started.bytes);
  EXPECT_EQ(device->isocInPool().block(0)->capacity(), 40u);
  EXPECT_EQ(device->keepAlivePool().isHighSpeed(), 1);
  delete device;
  EXPECT_EQ(usage().blocks, 0u);
}

// A request that never completes: the drain gives up after its 100 rounds of 10 ms and the pools are not reset.
TEST_F(VLDeviceIsocPoolsTest, TheDrainGivesUpAfterItsLimitAndTheResetIsRefused) {
  VLDevice* device = makeDevice();
  ASSERT_NE(device, nullptr);
  device->setIrpPoolsHighSpeed(kStack);
  // Claimed and not released, this block keeps its use count at 1, which is all the drain looks
  // for; nothing is actually sent.
  VLIsocRB* stuck = device->keepAlivePool().claimForWrite(5);
  ASSERT_NE(stuck, nullptr);
  EXPECT_EQ(device->countPendingIsocRequests(), 1);
  EXPECT_FALSE(device->isocPoolsDrained());
  const machine::Ticks before = now();
  EXPECT_FALSE(device->waitIsocPoolsDrained("VLDevice::stopAudioRequests"));
  // 100 rounds of 10 ms make 1000 ms; the upper limit leaves 100 ms for overhead.
  EXPECT_GE(now() - before, 1000 * testkit::kTicksPerMs);
  EXPECT_LT(now() - before, 1100 * testkit::kTicksPerMs);
  // Every round logs both lines once, the second beginning with the name passed by the caller.
  EXPECT_EQ(machine::LogSink::instance().count("...pending isoc countUsed:1\n"), 100u);
  EXPECT_EQ(machine::LogSink::instance().count("VLDevice::stopAudioRequests countUsed:1\n"), 100u);
  EXPECT_TRUE(logged("VLDevice::stopAudioRequests - isoc requests still pending after 100 rounds, countUsed:1\n"));
  EXPECT_FALSE(device->resetIsocPools());
  // Giving up is not final: once the block is released, the same wait succeeds and the reset is
  // allowed.
  stuck->unuse();
  EXPECT_TRUE(device->waitIsocPoolsDrained("VLDevice::stopAudioRequests"));
  EXPECT_TRUE(device->resetIsocPools());
  delete device;
}

// A completion that arrives while the drain waits ends the wait at the next round.
TEST_F(VLDeviceIsocPoolsTest, TheDrainEndsWhenTheLastRequestCompletes) {
  VLDevice* device = makeDevice();
  ASSERT_NE(device, nullptr);
  device->setIrpPoolsHighSpeed(kStack);
  // Both blocks are claimed for writing, even the one from the input pool, because no pipe has
  // been bound and a read claim needs one.
  VLIsocRB* input = device->isocInPool().claimForWrite(5);
  VLIsocRB* output = device->isocOutPool().claimForWrite(5);
  ASSERT_NE(input, nullptr);
  ASSERT_NE(output, nullptr);
  EXPECT_EQ(device->countPendingIsocRequests(), 2);
  const machine::Ticks before = now();
  {
    // The lambda uses input and output by reference, so the inner scope ends the life of this
    // object before the pools are reset and the device is deleted.
    testkit::SystemThread completer([&] {
      LARGE_INTEGER delay = testkit::relativeMs(35);
      KeDelayExecutionThread(KernelMode, FALSE, &delay);
      input->unuse();
      output->unuse();
    });
    EXPECT_TRUE(device->waitIsocPoolsDrained("VLDevice::stopAudioRequests"));
  }
  // The wait looks once per 10 ms round, so a release at 35 ms is noticed at about 40 ms; the
  // limit of 50 allows one round more.
  EXPECT_GE(now() - before, 35 * testkit::kTicksPerMs);
  EXPECT_LE(now() - before, 50 * testkit::kTicksPerMs);
  EXPECT_TRUE(device->resetIsocPools());
  delete device;
}

}  // namespace

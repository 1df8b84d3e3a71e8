/*
 * Checks the pool allocator's accounting and its rules. An allocation is charged to the driver
 * whose DriverScope is active, or else to the driver whose registered image made the call, and
 * otherwise to the kernel. Freeing takes the block off the account it was charged to, and
 * verifyPoolReleased passes once a driver holds nothing. Injected failures and oversized requests
 * give null, while broken rules stop the machine and are therefore run as death tests.
 */
#include "nt/Pool.h"

#include <gtest/gtest.h>

#include "nt/DriverContext.h"
#include "nt/Irql.h"
#include "nt/PoolAccounting.h"

namespace {

// Tags are four characters in memory order.
constexpr ULONG tag(const char (&text)[5]) {
  // The first character goes into the lowest byte: "Tst1" becomes 0x31747354. The cast to UCHAR
  // comes first so that a negative char is not sign-extended over the other bytes, and the array
  // size of 5 admits just four characters and the terminator.
  return static_cast<ULONG>(static_cast<UCHAR>(text[0])) | static_cast<ULONG>(static_cast<UCHAR>(text[1])) << 8 |
         static_cast<ULONG>(static_cast<UCHAR>(text[2])) << 16 | static_cast<ULONG>(static_cast<UCHAR>(text[3])) << 24;
}

// Its address stands for the code image of this test program, where the test's own pool calls also
// come from.
void imageMarker() {}

class Pool : public ::testing::Test {
 protected:
  // Registered without an image address, so calls are charged to these two through a DriverScope.
  nt::DriverId mDriver = nt::registerDriver("pool test", nullptr);
  nt::DriverId mOther = nt::registerDriver("other test", nullptr);
};

TEST_F(Pool, CountsTheBlocksOfEachDriverUntilTheyAreFreed) {
  const nt::PoolUsage kernelBefore = nt::poolUsage(nt::DriverId::kernel);
  PVOID first;
  PVOID second;
  PVOID empty;
  {
    nt::DriverScope scope(mDriver);
    first = ExAllocatePool(NonPagedPool, 10);
    second = ExAllocatePoolWithTag(PagedPool, 20, tag("Tst1"));
    // A request for zero bytes still gives a block of its own that has to be freed, hence 3 blocks
    // but 10 + 20 + 0 = 30 bytes.
    empty = ExAllocatePool(NonPagedPool, 0);
  }
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(nt::poolUsage(mDriver).blocks, 3u);
  EXPECT_EQ(nt::poolUsage(mDriver).bytes, 30u);
  EXPECT_EQ(nt::poolUsage(mOther).blocks, 0u);
  EXPECT_EQ(nt::poolUsage(nt::DriverId::kernel).blocks, kernelBefore.blocks);
  const std::string report = nt::poolReport(mDriver);
  EXPECT_NE(report.find("10 bytes NonPagedPool tag 'None'\n"), std::string::npos) << report;
  EXPECT_LT(report.find("10 bytes"), report.find("20 bytes PagedPool tag 'Tst1'\n")) << report;

  nt::DriverScope scope(mDriver);
  ExFreePoolWithTag(second, tag("Tst1"));
  EXPECT_EQ(nt::poolUsage(mDriver).bytes, 10u);
  // A tag of 0 is accepted for a block that was allocated without one.
  ExFreePoolWithTag(first, 0);
  ExFreePool(empty);
  EXPECT_EQ(nt::poolUsage(mDriver).blocks, 0u);
  EXPECT_EQ(nt::poolUsage(mDriver).bytes, 0u);
  nt::verifyPoolReleased(mDriver);
}

TEST_F(Pool, NonPagedPoolServesDispatchLevelAndPagedPoolApcLevel) {
  nt::DriverScope scope(mDriver);
  KIRQL old;
  KeRaiseIrql(APC_LEVEL, &old);
  PVOID paged = ExAllocatePool(PagedPool, 8);
  ExFreePool(paged);
  KIRQL apc;
  KeRaiseIrql(DISPATCH_LEVEL, &apc);
  PVOID nonPaged = ExAllocatePool(NonPagedPool, 8);
  ASSERT_NE(nonPaged, nullptr);
  ExFreePool(nonPaged);
  // old still holds the level from before the first raise, so one call undoes both raises.
  KeLowerIrql(old);
  EXPECT_EQ(nt::poolUsage(mDriver).blocks, 0u);
}

TEST_F(Pool, TheKernelTakesOverDriverBlocksAndDriversKernelBlocks) {
  PVOID handedUp;
  {
    nt::DriverScope scope(mDriver);
    handedUp = ExAllocatePool(PagedPool, 16);
  }
  // No scope is active here, so the kernel does the freeing, and the block still comes off the
  // account of mDriver. Between two drivers the same hand-over is a bug check, as the table of
  // broken rules shows.
  ExFreePool(handedUp);
  EXPECT_EQ(nt::poolUsage(mDriver).blocks, 0u);

  PVOID handedDown = ExAllocatePool(PagedPool, 16);
  nt::DriverScope scope(mDriver);
  ExFreePool(handedDown);
}

TEST_F(Pool, CallsFromARegisteredImageAreAttributedWithoutAScope) {
  const nt::DriverId imaged = nt::registerDriver("imaged", reinterpret_cast<const void*>(&imageMarker));
  PVOID block = ExAllocatePool(NonPagedPool, 4);
  EXPECT_EQ(nt::poolUsage(imaged).blocks, 1u);
  EXPECT_EQ(nt::attributeCall(reinterpret_cast<const void*>(&imageMarker)), imaged);
  {
    nt::DriverScope scope(mDriver);
    // An active scope takes precedence over the image that the address belongs to.
    EXPECT_EQ(nt::attributeCall(reinterpret_cast<const void*>(&imageMarker)), mDriver);
  }
  // Unregistering ends the attribution by address, but the block stays charged to the old id. The
  // free below still finds that account, and the name can still be read.
  nt::unregisterDriver(imaged);
  EXPECT_EQ(nt::attributeCall(reinterpret_cast<const void*>(&imageMarker)), nt::DriverId::kernel);
  ExFreePool(block);
  EXPECT_EQ(nt::poolUsage(imaged).blocks, 0u);
  EXPECT_EQ(nt::driverName(imaged), "imaged");
}

TEST_F(Pool, InjectedFailuresAndOversizedRequestsGiveNull) {
  nt::DriverScope scope(mDriver);
  // The two failures are consumed by the next two calls whatever their pool type, and the third
  // call succeeds.
  nt::failNextPoolAllocations(2);
  EXPECT_EQ(ExAllocatePool(NonPagedPool, 8), nullptr);
  EXPECT_EQ(ExAllocatePoolWithTag(PagedPool, 8, tag("Fail")), nullptr);
  PVOID block = ExAllocatePool(NonPagedPool, 8);
  EXPECT_NE(block, nullptr);
  ExFreePool(block);
  EXPECT_EQ(ExAllocatePool(NonPagedPool, SIZE_T{1} << 30), nullptr);
  EXPECT_EQ(nt::poolUsage(mDriver).blocks, 0u);
}

// The ids are passed as arguments because a lambda converts to a plain function pointer only if it
// captures nothing.
struct Fault {
  const char* name;
  void (*run)(nt::DriverId driver, nt::DriverId other);
  const char* message;
};

TEST_F(Pool, BrokenPoolRulesStopWithBadPoolCaller) {
  // The space after a number such as 0x7 keeps the pattern from matching a longer number that
  // begins the same way. Cases that raise the IRQL never lower it, since the child process ends at
  // the bug check.
  const Fault faults[] = {
      {"freed twice",
       [](nt::DriverId, nt::DriverId) {
         PVOID block = ExAllocatePool(NonPagedPool, 8);
         ExFreePool(block);
         ExFreePool(block);
       },
       "BAD_POOL_CALLER.*pool block freed twice.*service: ExFreePool\n.*parameters: 0x7 "},
      {"never allocated",
       [](nt::DriverId, nt::DriverId) {
         static int notPool;
         ExFreePoolWithTag(&notPool, 0);
       },
       "BAD_POOL_CALLER.*freeing memory that was not allocated from pool.*parameters: 0x41 "},
      {"wrong tag",
       [](nt::DriverId, nt::DriverId) {
         PVOID block = ExAllocatePoolWithTag(NonPagedPool, 8, tag("Aaaa"));
         ExFreePoolWithTag(block, tag("Bbbb"));
       },
       "BAD_POOL_CALLER.*freeing with tag 'Bbbb' a block allocated with tag 'Aaaa'"},
      {"another driver's block",
       [](nt::DriverId driver, nt::DriverId other) {
         PVOID block;
         {
           // The inner scope ends before the other driver's begins, so the block is charged to one
           // driver and freed by another.
           nt::DriverScope scope(driver);
           block = ExAllocatePool(NonPagedPool, 8);
         }
         nt::DriverScope scope(other);
         ExFreePool(block);
       },
       "BAD_POOL_CALLER.*driver other test frees a pool block of driver pool test.*driver: other test"},
      {"paged pool allocated at DISPATCH_LEVEL",
       [](nt::DriverId, nt::DriverId) {
         KIRQL old;
         KeRaiseIrql(DISPATCH_LEVEL, &old);
         ExAllocatePoolWithTag(PagedPool, 8, tag("Page"));
       },
       "BAD_POOL_CALLER.*allocating paged pool at DISPATCH_LEVEL.*service: ExAllocatePoolWithTag"},
      {"paged pool freed at DISPATCH_LEVEL",
       [](nt::DriverId, nt::DriverId) {
         PVOID block = ExAllocatePool(PagedPool, 8);
         KIRQL old;
         KeRaiseIrql(DISPATCH_LEVEL, &old);
         ExFreePool(block);
       },
       "BAD_POOL_CALLER.*freeing paged pool at DISPATCH_LEVEL"},
      {"unknown pool type", [](nt::DriverId, nt::DriverId) { ExAllocatePool(static_cast<POOL_TYPE>(7), 8); },
       "BAD_POOL_CALLER.*unknown pool type 7"},
  };
  for (const Fault& fault : faults) {
    SCOPED_TRACE(fault.name);
    EXPECT_DEATH(fault.run(mDriver, mOther), fault.message);
  }
}

TEST_F(Pool, PoolLeftAtUnloadStopsTheMachine) {
  // The two blocks add up to 48 + 2 = 50 bytes, and the one allocated without a tag is listed as
  // 'None'.
  EXPECT_DEATH(
      {
        nt::DriverScope scope(mDriver);
        ExAllocatePoolWithTag(NonPagedPool, 48, tag("Leak"));
        ExAllocatePool(PagedPool, 2);
        nt::verifyPoolReleased(mDriver);
      },
      "DRIVER_VERIFIER_DETECTED_VIOLATION.*driver pool test unloaded holding 2 pool block\\(s\\), 50 bytes\n"
      "      0x[0-9a-f]+ 48 bytes NonPagedPool tag 'Leak'\n"
      "      0x[0-9a-f]+ 2 bytes PagedPool tag 'None'\n"
      ".*parameters: 0x62 ");
}

}  // namespace

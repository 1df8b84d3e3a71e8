// Forced IRQL checking as threads below DISPATCH_LEVEL see it: paged pool that a raise paged out comes back in at
// their touch, with its contents, even while other threads keep raising.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "nt/ForcedIrqlChecking.h"
#include "nt/Irql.h"
#include "nt/Pool.h"
#include "nt/SpinLock.h"

namespace {

constexpr ULONG kTag = 0x71724946;  // "FIrq"

TEST(ForcedIrqlChecking, IsOnInEveryTestProgram) {
  EXPECT_TRUE(nt::forcedIrqlChecking());
}

// Paged blocks of a page and less, and larger ones, which get pages of their own.
TEST(ForcedIrqlChecking, APassiveTouchAfterARaisePagesTheBlockBackIn) {
  for (const SIZE_T bytes : {SIZE_T{24}, SIZE_T{3 * 4096 + 100}}) {
    SCOPED_TRACE(bytes);
    auto* block = static_cast<volatile UCHAR*>(ExAllocatePoolWithTag(PagedPool, bytes, kTag));
    ASSERT_NE(block, nullptr);
    for (SIZE_T i = 0; i < bytes; ++i) {
      block[i] = static_cast<UCHAR>(i * 7);
    }
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    KeLowerIrql(old);
    bool same = true;
    for (SIZE_T i = 0; i < bytes; ++i) {
      same = same && block[i] == static_cast<UCHAR>(i * 7);
    }
    EXPECT_TRUE(same);
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    KeLowerIrql(old);
    block[bytes - 1] = 0x5A;
    EXPECT_EQ(block[bytes - 1], 0x5A);
    ExFreePoolWithTag(const_cast<UCHAR*>(block), kTag);
  }
}

TEST(ForcedIrqlChecking, PassiveThreadsUsePagedPoolWhileOthersRaise) {
  auto* block = static_cast<volatile ULONG*>(ExAllocatePoolWithTag(PagedPool, 64 * sizeof(ULONG), kTag));
  ASSERT_NE(block, nullptr);
  KSPIN_LOCK lock;
  KeInitializeSpinLock(&lock);
  std::atomic<bool> done{false};
  std::thread raiser([&] {
    while (!done.load()) {
      KIRQL old;
      KeAcquireSpinLock(&lock, &old);
      KeReleaseSpinLock(&lock, old);
    }
  });
  ULONG wrong = 0;
  for (ULONG round = 0; round < 20000; ++round) {
    block[round % 64] = round;
    wrong += block[round % 64] == round ? 0 : 1;
  }
  done.store(true);
  raiser.join();
  EXPECT_EQ(wrong, 0u);
  ExFreePoolWithTag(const_cast<ULONG*>(block), kTag);
}

}  // namespace

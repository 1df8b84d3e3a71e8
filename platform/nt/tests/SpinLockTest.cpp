/*
 * Checks the spin lock routines for their effect on the IRQL, for the count of locks held, for
 * exclusion between two threads and for the bug checks that misuse brings. An acquire hands back
 * the old level, which the matching release must be given; the DPC-level pair leaves the level
 * alone and so needs DISPATCH_LEVEL beforehand.
 */
#include "nt/SpinLock.h"
#include "nt/SpinLockCount.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

TEST(SpinLock, AcquireRaisesToDispatchAndReleaseRestoresTheLevel) {
  KSPIN_LOCK outer;
  KSPIN_LOCK inner;
  KeInitializeSpinLock(&outer);
  KeInitializeSpinLock(&inner);
  // No IRQL has this value, so the check below shows that the call stored the old level.
  KIRQL old = 0xFF;
  KeAcquireSpinLock(&outer, &old);
  EXPECT_EQ(old, PASSIVE_LEVEL);
  EXPECT_EQ(KeGetCurrentIrql(), DISPATCH_LEVEL);
  KeAcquireSpinLockAtDpcLevel(&inner);
  EXPECT_EQ(nt::spinLocksHeld(), 2u);
  KeReleaseSpinLockFromDpcLevel(&inner);
  EXPECT_EQ(KeGetCurrentIrql(), DISPATCH_LEVEL);
  EXPECT_EQ(nt::spinLocksHeld(), 1u);
  KeReleaseSpinLock(&outer, old);
  EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
  EXPECT_EQ(nt::spinLocksHeld(), 0u);
  // A released lock must hold the same value as a newly initialised one.
  KSPIN_LOCK fresh;
  KeInitializeSpinLock(&fresh);
  EXPECT_EQ(outer, fresh);
}

TEST(SpinLock, AcquiredAtDispatchLevelStaysThere) {
  KSPIN_LOCK lock;
  KeInitializeSpinLock(&lock);
  KIRQL passive;
  KeRaiseIrql(DISPATCH_LEVEL, &passive);
  KIRQL old = 0xFF;
  KeAcquireSpinLock(&lock, &old);
  EXPECT_EQ(old, DISPATCH_LEVEL);
  KeReleaseSpinLock(&lock, old);
  EXPECT_EQ(KeGetCurrentIrql(), DISPATCH_LEVEL);
  KeLowerIrql(passive);
}

TEST(SpinLock, ExcludesOtherThreads) {
  KSPIN_LOCK lock;
  KeInitializeSpinLock(&lock);
  long counter = 0;
  constexpr int kRounds = 100000;
  auto work = [&] {
    for (int i = 0; i < kRounds; ++i) {
      KIRQL old;
      KeAcquireSpinLock(&lock, &old);
      // Read and write are separate steps, so without exclusion two threads could both read 5 and
      // both store 6, and the total would fall short of 200000.
      const long seen = counter;
      counter = seen + 1;
      KeReleaseSpinLock(&lock, old);
    }
  };
  std::thread first(work);
  std::thread second(work);
  first.join();
  second.join();
  EXPECT_EQ(counter, 2L * kRounds);
}

struct Fault {
  const char* name;
  void (*run)();
  const char* message;
};

TEST(SpinLockDeathTest, MisuseStopsWithItsBugCheck) {
  const Fault faults[] = {
      {"acquired twice",
       [] {
         KSPIN_LOCK lock;
         KeInitializeSpinLock(&lock);
         KIRQL old;
         KeAcquireSpinLock(&lock, &old);
         KeAcquireSpinLockAtDpcLevel(&lock);
       },
       "SPIN_LOCK_ALREADY_OWNED.*acquiring a spin lock the thread already holds.*KeAcquireSpinLockAtDpcLevel"},
      {"released while free",
       [] {
         KSPIN_LOCK lock;
         KeInitializeSpinLock(&lock);
         KeReleaseSpinLock(&lock, PASSIVE_LEVEL);
       },
       "SPIN_LOCK_NOT_OWNED.*releasing a spin lock that is not held"},
      {"released for another thread",
       [] {
         // A value that is neither free nor this thread's own stands for another owner. The level
         // is raised first, so that ownership is the rule broken.
         KSPIN_LOCK lock = 0x1230;
         KIRQL old;
         KeRaiseIrql(DISPATCH_LEVEL, &old);
         KeReleaseSpinLockFromDpcLevel(&lock);
       },
       "SPIN_LOCK_NOT_OWNED.*releasing a spin lock another thread holds"},
      {"DPC-level acquire at PASSIVE_LEVEL",
       [] {
         KSPIN_LOCK lock;
         KeInitializeSpinLock(&lock);
         KeAcquireSpinLockAtDpcLevel(&lock);
       },
       "IRQL_NOT_GREATER_OR_EQUAL.*KeAcquireSpinLockAtDpcLevel below DISPATCH_LEVEL: at PASSIVE_LEVEL"},
  };
  for (const Fault& fault : faults) {
    SCOPED_TRACE(fault.name);
    EXPECT_DEATH(fault.run(), fault.message);
  }
}

}  // namespace

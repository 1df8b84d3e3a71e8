/*
 * Checks that KeRaiseIrql and KeLowerIrql move the current level and hand back the old one, that
 * each thread has a level of its own, and that a broken rule ends the process with a bug check.
 * The faults stand in tables of Fault: EXPECT_DEATH runs one entry in a child process and matches
 * its error output against the entry's message. The passing tests put the level back before they
 * end, because the thread that runs them also runs the tests after them.
 */
#include "nt/Irql.h"

#include <gtest/gtest.h>

#include <thread>

#include "nt/KernelRules.h"
#include "nt/SpinLock.h"

namespace {

TEST(Irql, RaisesAndLowersThroughTheLevels) {
  ASSERT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
  // 0xFF is none of the levels compared here, so the check below proves that KeRaiseIrql wrote the
  // old level.
  KIRQL fromPassive = 0xFF;
  KeRaiseIrql(APC_LEVEL, &fromPassive);
  EXPECT_EQ(fromPassive, PASSIVE_LEVEL);
  KIRQL fromApc = 0xFF;
  KeRaiseIrql(DISPATCH_LEVEL, &fromApc);
  EXPECT_EQ(fromApc, APC_LEVEL);
  KIRQL same = 0xFF;
  // Raising to the level already held is allowed. It returns that same level, so lowering to it
  // afterwards changes nothing.
  KeRaiseIrql(DISPATCH_LEVEL, &same);
  EXPECT_EQ(same, DISPATCH_LEVEL);
  EXPECT_EQ(KeGetCurrentIrql(), DISPATCH_LEVEL);
  KeLowerIrql(same);
  KeLowerIrql(fromApc);
  EXPECT_EQ(KeGetCurrentIrql(), APC_LEVEL);
  KeLowerIrql(fromPassive);
  EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
}

TEST(Irql, IsKeptPerThread) {
  KIRQL old;
  KeRaiseIrql(DISPATCH_LEVEL, &old);
  KIRQL other = 0xFF;
  // The new thread reads PASSIVE_LEVEL although its creator is at DISPATCH_LEVEL. The join makes
  // sure that other is written before it is checked.
  std::thread([&other] { other = KeGetCurrentIrql(); }).join();
  EXPECT_EQ(other, PASSIVE_LEVEL);
  KeLowerIrql(old);
}

struct Fault {
  const char* name;
  void (*run)();
  const char* message;
};

TEST(IrqlDeathTest, EachBrokenRuleStopsWithItsBugCheck) {
  const Fault faults[] = {
      {"raise to a lower level",
       [] {
         KIRQL old;
         KeRaiseIrql(DISPATCH_LEVEL, &old);
         KeRaiseIrql(PASSIVE_LEVEL, &old);
       },
       "IRQL_NOT_GREATER_OR_EQUAL.*raising IRQL to a lower level: from DISPATCH_LEVEL to PASSIVE_LEVEL.*"
       "service: KeRaiseIrql"},
      {"lower to a higher level", [] { KeLowerIrql(APC_LEVEL); },
       "IRQL_NOT_LESS_OR_EQUAL.*lowering IRQL to a higher level: from PASSIVE_LEVEL to APC_LEVEL.*service: "
       "KeLowerIrql"},
      {"raise above DISPATCH_LEVEL",
       [] {
         KIRQL old;
         KeRaiseIrql(3, &old);
       },
       "DRIVER_VERIFIER_DETECTED_VIOLATION.*raising to IRQL 3, above DISPATCH_LEVEL"},
      {"lower below DISPATCH_LEVEL holding a spin lock",
       [] {
         KSPIN_LOCK lock;
         KeInitializeSpinLock(&lock);
         KIRQL old;
         KeAcquireSpinLock(&lock, &old);
         // Going back to old is a proper lowering in itself; the spin lock still held is what
         // makes it a fault.
         KeLowerIrql(old);
       },
       "DRIVER_VERIFIER_DETECTED_VIOLATION.*lowering IRQL to PASSIVE_LEVEL while holding 1 spin lock"},
  };
  for (const Fault& fault : faults) {
    SCOPED_TRACE(fault.name);
    EXPECT_DEATH(fault.run(), fault.message);
  }
}

TEST(KernelRules, BlockingWaitsAndIrqlLimitsPassWithinTheirLevels) {
  nt::verifyBlockingWait("KeWaitForSingleObject", nullptr);
  KIRQL old;
  KeRaiseIrql(APC_LEVEL, &old);
  nt::verifyBlockingWait("KeWaitForSingleObject", nullptr);
  // The limit is inclusive: APC_LEVEL passes a limit of APC_LEVEL, while DISPATCH_LEVEL stops in
  // the death test below.
  nt::requireIrqlAtMost(APC_LEVEL, "ZwClose", nullptr);
  KeLowerIrql(old);
}

TEST(KernelRulesDeathTest, BlockingWaitAtDispatchOrWithSpinLockStops) {
  const Fault faults[] = {
      {"wait at DISPATCH_LEVEL",
       [] {
         KIRQL old;
         KeRaiseIrql(DISPATCH_LEVEL, &old);
         nt::verifyBlockingWait("KeWaitForSingleObject", nullptr);
       },
       "IRQL_NOT_LESS_OR_EQUAL.*waiting with a time-out other than zero at DISPATCH_LEVEL.*"
       "service: KeWaitForSingleObject"},
      {"wait holding a spin lock",
       [] {
         KSPIN_LOCK lock;
         KeInitializeSpinLock(&lock);
         KIRQL old;
         // Taking the lock also raises the level to DISPATCH_LEVEL, yet the expected report names
         // the lock and not the level.
         KeAcquireSpinLock(&lock, &old);
         nt::verifyBlockingWait("KeDelayExecutionThread", nullptr);
       },
       "DRIVER_VERIFIER_DETECTED_VIOLATION.*spin lock held across a wait: 1 held.*service: KeDelayExecutionThread"},
      {"service above its level",
       [] {
         KIRQL old;
         KeRaiseIrql(DISPATCH_LEVEL, &old);
         nt::requireIrqlAtMost(APC_LEVEL, "ZwClose", nullptr);
       },
       "IRQL_NOT_LESS_OR_EQUAL.*ZwClose at DISPATCH_LEVEL; allowed up to APC_LEVEL"},
  };
  for (const Fault& fault : faults) {
    SCOPED_TRACE(fault.name);
    EXPECT_DEATH(fault.run(), fault.message);
  }
}

}  // namespace

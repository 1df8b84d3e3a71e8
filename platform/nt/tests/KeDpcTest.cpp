/*
 * Checks that a queued DPC runs once on the DPC thread, at DISPATCH_LEVEL and in the scope of the
 * driver that initialised it. A test queues DPCs and calls KeFlushQueuedDpcs before it reads the
 * Record, because the routine fills that in on another thread. Where a DPC has to stay queued for
 * a while, a first DPC running holdTheDpcThread occupies the DPC thread until gHold is cleared.
 * The death tests cover routines that return in a wrong state and DPCs that are initialised again
 * or freed while queued.
 */
#include "nt/KeDpc.h"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "machine/Thread.h"
#include "nt/DpcThread.h"
#include "nt/DriverContext.h"
#include "nt/Irql.h"
#include "nt/Pool.h"
#include "nt/PsThread.h"
#include "nt/SpinLock.h"
#include "testing/VirtualTime.h"

namespace {

// What a DPC routine saw each time it ran.
struct DpcRun {
  KIRQL irql;
  nt::DriverId driver;
  PKTHREAD thread;
  PVOID argument1;
  PVOID argument2;
};

struct Record {
  std::vector<DpcRun> runs;
  int requeue = 0;  // times the routine queues its DPC again
};

VOID recordRun(PKDPC dpc, PVOID context, PVOID argument1, PVOID argument2) {
  auto* record = static_cast<Record*>(context);
  record->runs.push_back({KeGetCurrentIrql(), nt::currentDriver(), KeGetCurrentThread(), argument1, argument2});
  if (record->requeue > 0) {
    // Counting down before queueing again bounds the loop: a requeue of 2 gives three runs in all.
    --record->requeue;
    KeInsertQueueDpc(dpc, argument1, argument2);
  }
}

// Shared by the test thread and the DPC thread, hence atomic. Set it before the holding DPC is
// queued, or the routine returns at once, and clear it before KeFlushQueuedDpcs, or the flush
// waits for a routine that does not end.
std::atomic<bool> gHold{false};

// Keeps the DPC thread busy until gHold is cleared, so that DPCs queued meanwhile stay queued.
VOID holdTheDpcThread(PKDPC, PVOID started, PVOID, PVOID) {
  static_cast<std::atomic<bool>*>(started)->store(true);
  while (gHold.load()) {
    machine::yield();
  }
}

// Turns a small number into a pointer that only marks which call it came from; it is compared and
// never dereferenced.
PVOID argument(ULONG_PTR value) {
  return reinterpret_cast<PVOID>(value);
}

class KeDpc : public testkit::VirtualTimeTest {
 protected:
  nt::DriverId mDriver = nt::registerDriver("dpc test", nullptr);
};

TEST_F(KeDpc, RunsOnceAtDispatchLevelOnTheDpcThreadInItsDriversScope) {
  Record record;
  KDPC dpc;
  {
    // The scope closes before the DPC is queued, so the driver seen by the routine can only come
    // from KeInitializeDpc.
    nt::DriverScope scope(mDriver);
    KeInitializeDpc(&dpc, recordRun, &record);
  }
  EXPECT_TRUE(KeInsertQueueDpc(&dpc, argument(1), argument(2)));
  KeFlushQueuedDpcs();
  ASSERT_EQ(record.runs.size(), 1u);
  const DpcRun& run = record.runs.front();
  EXPECT_EQ(run.irql, DISPATCH_LEVEL);
  EXPECT_EQ(run.driver, mDriver);
  // KeGetCurrentThread is expected to point at the KernelObject part of a machine thread. The DPC
  // thread is therefore converted to that base before both become PVOID, as a base may lie at
  // another address than the whole object.
  EXPECT_EQ(static_cast<PVOID>(run.thread), static_cast<PVOID>(static_cast<machine::KernelObject*>(&nt::dpcThread())));
  EXPECT_NE(run.thread, KeGetCurrentThread());
  EXPECT_EQ(run.argument1, argument(1));
  EXPECT_EQ(run.argument2, argument(2));
  // The level and driver scope of the DPC must not leak into the thread that queued it.
  EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
  EXPECT_EQ(nt::currentDriver(), nt::DriverId::kernel);
}

TEST_F(KeDpc, ADpcQueuedTwiceRunsOnceWithItsFirstArguments) {
  Record record;
  KDPC dpc;
  KeInitializeDpc(&dpc, recordRun, &record);
  std::atomic<bool> started{false};
  KDPC hold;
  KeInitializeDpc(&hold, holdTheDpcThread, &started);
  gHold = true;
  // The holding DPC is ahead in the queue, so the next one cannot run before gHold is cleared,
  // even if the holder has not started yet.
  KeInsertQueueDpc(&hold, nullptr, nullptr);
  EXPECT_TRUE(KeInsertQueueDpc(&dpc, argument(1), nullptr));
  // A DPC already queued is refused, and the new argument 2 is dropped in favour of the first one,
  // 1.
  EXPECT_FALSE(KeInsertQueueDpc(&dpc, argument(2), nullptr));
  gHold = false;
  KeFlushQueuedDpcs();
  ASSERT_EQ(record.runs.size(), 1u);
  EXPECT_EQ(record.runs.front().argument1, argument(1));

  EXPECT_TRUE(KeInsertQueueDpc(&dpc, argument(3), nullptr)) << "a DPC that ran can be queued again";
  KeFlushQueuedDpcs();
  ASSERT_EQ(record.runs.size(), 2u);
  EXPECT_EQ(record.runs.back().argument1, argument(3));
}

TEST_F(KeDpc, ARemovedDpcDoesNotRun) {
  Record record;
  KDPC dpc;
  KeInitializeDpc(&dpc, recordRun, &record);
  std::atomic<bool> started{false};
  KDPC hold;
  KeInitializeDpc(&hold, holdTheDpcThread, &started);
  gHold = true;
  KeInsertQueueDpc(&hold, nullptr, nullptr);
  KeInsertQueueDpc(&dpc, nullptr, nullptr);
  EXPECT_TRUE(KeRemoveQueueDpc(&dpc));
  // The first removal took the DPC out of the queue, so the second finds nothing to remove.
  EXPECT_FALSE(KeRemoveQueueDpc(&dpc));
  gHold = false;
  KeFlushQueuedDpcs();
  // Shows that the DPC thread did work through its queue, so an empty record means that the
  // removal held.
  EXPECT_TRUE(started.load());
  EXPECT_TRUE(record.runs.empty());
}

TEST_F(KeDpc, ARoutineMayQueueItsOwnDpcAgain) {
  Record record;
  record.requeue = 2;
  KDPC dpc;
  KeInitializeDpc(&dpc, recordRun, &record);
  KeInsertQueueDpc(&dpc, nullptr, nullptr);
  KeFlushQueuedDpcs();
  // One run from the test and two from the routine. The flush must also cover DPCs queued while it
  // is under way.
  EXPECT_EQ(record.runs.size(), 3u);
}

TEST_F(KeDpc, DpcsQueuedFromDispatchLevelRunInTheOrderQueued) {
  Record record;
  KDPC dpcs[2];
  KeInitializeDpc(&dpcs[0], recordRun, &record);
  KeInitializeDpc(&dpcs[1], recordRun, &record);
  std::atomic<bool> started{false};
  KDPC hold;
  KeInitializeDpc(&hold, holdTheDpcThread, &started);
  gHold = true;
  KeInsertQueueDpc(&hold, nullptr, nullptr);
  KSPIN_LOCK lock;
  KeInitializeSpinLock(&lock);
  KIRQL old;
  // Taking the lock raises the thread to DISPATCH_LEVEL, the level from which this test queues.
  KeAcquireSpinLock(&lock, &old);
  // The second array element is queued first, so that the order of queueing differs from the order
  // of initialisation and of addresses.
  KeInsertQueueDpc(&dpcs[1], argument(1), nullptr);
  KeInsertQueueDpc(&dpcs[0], argument(2), nullptr);
  KeReleaseSpinLock(&lock, old);
  gHold = false;
  KeFlushQueuedDpcs();
  ASSERT_EQ(record.runs.size(), 2u);
  EXPECT_EQ(record.runs[0].argument1, argument(1));
  EXPECT_EQ(record.runs[1].argument1, argument(2));
}

}  // namespace

// Outside an anonymous namespace, so that the bug check can name the routine.
namespace dpc_death_test {

// The routine already runs at DISPATCH_LEVEL, so it takes the lock without changing the level, and
// the lock is the only thing left wrong on return.
VOID returnHoldingASpinLock(PKDPC, PVOID, PVOID, PVOID) {
  static KSPIN_LOCK lock;
  KeInitializeSpinLock(&lock);
  KeAcquireSpinLockAtDpcLevel(&lock);
}

VOID returnAtPassiveLevel(PKDPC, PVOID, PVOID, PVOID) {
  KeLowerIrql(PASSIVE_LEVEL);
}

}  // namespace dpc_death_test

namespace {

using dpc_death_test::returnAtPassiveLevel;
using dpc_death_test::returnHoldingASpinLock;

TEST(KeDpcDeathTest, ADpcThatBreaksTheRulesStopsTheMachine) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  static KDPC dpc;
  EXPECT_DEATH(
      {
        KeInitializeDpc(&dpc, returnHoldingASpinLock, nullptr);
        KeInsertQueueDpc(&dpc, nullptr, nullptr);
        KeFlushQueuedDpcs();
      },
      "DRIVER_VERIFIER_DETECTED_VIOLATION\n    rule: a DPC routine returns holding 1 spin lock\\(s\\)\n"
      "    service: DPC\n    caller: .*returnHoldingASpinLock");
  // The report names the driver kernel because the DPC is initialised outside any DriverScope.
  EXPECT_DEATH(
      {
        KeInitializeDpc(&dpc, returnAtPassiveLevel, nullptr);
        KeInsertQueueDpc(&dpc, nullptr, nullptr);
        KeFlushQueuedDpcs();
      },
      "rule: lowering IRQL to PASSIVE_LEVEL, below the DISPATCH_LEVEL that the routine of driver kernel was entered "
      "at\n    service: KeLowerIrql\n    caller: .*returnAtPassiveLevel");
  // The holder keeps the DPC queued. Otherwise it could run first, and returnAtPassiveLevel would
  // stop the process under a different rule.
  EXPECT_DEATH(
      {
        std::atomic<bool> started{false};
        static KDPC hold;
        KeInitializeDpc(&hold, holdTheDpcThread, &started);
        gHold = true;
        KeInsertQueueDpc(&hold, nullptr, nullptr);
        KeInitializeDpc(&dpc, returnAtPassiveLevel, nullptr);
        KeInsertQueueDpc(&dpc, nullptr, nullptr);
        KeInitializeDpc(&dpc, returnAtPassiveLevel, nullptr);
      },
      "TIMER_OR_DPC_INVALID\n    rule: initialising a DPC that is queued");
  // Here the queued DPC lies in pool memory, and it is the free that must notice it, again with
  // the DPC thread held busy.
  EXPECT_DEATH(
      {
        std::atomic<bool> started{false};
        static KDPC hold;
        KeInitializeDpc(&hold, holdTheDpcThread, &started);
        gHold = true;
        KeInsertQueueDpc(&hold, nullptr, nullptr);
        auto* pooled = static_cast<PKDPC>(ExAllocatePool(NonPagedPool, sizeof(KDPC)));
        KeInitializeDpc(pooled, returnAtPassiveLevel, nullptr);
        KeInsertQueueDpc(pooled, nullptr, nullptr);
        ExFreePool(pooled);
      },
      "TIMER_OR_DPC_INVALID\n    rule: freeing memory that holds a queued DPC\n    service: ExFreePool");
}

}  // namespace

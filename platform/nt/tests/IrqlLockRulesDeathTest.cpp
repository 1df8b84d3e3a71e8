// The IRQL and lock rules, each as a small driver routine with the fault and the same routine without it. The
// routine runs in the scope of the driver "tarvrules", in a DPC or at PASSIVE_LEVEL.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "nt/DriverLoader.h"
#include "nt/KeDpc.h"
#include "nt/KeEvent.h"
#include "nt/KeMutex.h"
#include "nt/KeWait.h"
#include "nt/LockRules.h"
#include "nt/Pool.h"
#include "nt/SpinLock.h"

namespace {

// With dpc the routine is entered at DISPATCH_LEVEL through a queued DPC; with passive, run()
// calls it directly at PASSIVE_LEVEL.
enum class Where { dpc, passive };

// The routine gets the fault as a flag, so both variants share their code and differ in the broken
// rule alone. It is a plain function pointer: the lambdas cannot capture and work on the globals
// below instead.
struct RuleCase {
  const char* what;
  Where where;
  void (*routine)(bool faulty);
  const char* message;
};

// Shared by the routines and set up anew by each run(), so that no case inherits a lock state or a
// signalled event from the one before.
KSPIN_LOCK gFirst;
KSPIN_LOCK gSecond;
KMUTEX gFirstMutex;
KMUTEX gSecondMutex;
KEVENT gEvent;
constexpr ULONG kTestTag = 0x54724C6B;  // "kLrT"
PKEVENT gPagedEvent = nullptr;
// A paged block of the driver, and a block that is not paged.
volatile ULONG* gPagedBlock = nullptr;
// As large as the paged block, so the same index is valid in both.
volatile ULONG gResidentBlock[4];

// Holds inner while holding outer, which gives the lock order check one pair to remember. The
// inner lock uses the AtDpcLevel calls because the outer one has already raised the IRQL, and it
// is released first so that the IRQL drops last.
void takeBoth(PKSPIN_LOCK outer, PKSPIN_LOCK inner) {
  KIRQL old;
  KeAcquireSpinLock(outer, &old);
  KeAcquireSpinLockAtDpcLevel(inner);
  KeReleaseSpinLockFromDpcLevel(inner);
  KeReleaseSpinLock(outer, old);
}

// The same nesting for mutexes. The waits have no timeout and may block, so this must run below
// DISPATCH_LEVEL.
void waitForBoth(PKMUTEX outer, PKMUTEX inner) {
  KeWaitForSingleObject(outer, Executive, KernelMode, FALSE, nullptr);
  KeWaitForSingleObject(inner, Executive, KernelMode, FALSE, nullptr);
  KeReleaseMutex(inner, FALSE);
  KeReleaseMutex(outer, FALSE);
}

// Holds gFirst for a while as the driver "tarvholder": long past the spin bound for the faulty case.
void holdFirst(nt::DriverId holder, std::chrono::milliseconds hold, std::atomic<bool>* taken) {
  // The thread is not started by a driver, so the scope makes the lock's holder show up as the
  // given one.
  nt::DriverScope scope(holder);
  KIRQL old;
  KeAcquireSpinLock(&gFirst, &old);
  // Set after the acquire, so whoever sees it knows that the lock is really held.
  taken->store(true);
  const auto until = std::chrono::steady_clock::now() + hold;
  // The thread is at DISPATCH_LEVEL here and must not enter a kernel wait, so it passes the time
  // by yielding.
  while (std::chrono::steady_clock::now() < until) {
    std::this_thread::yield();
  }
  KeReleaseSpinLock(&gFirst, old);
}

NTSTATUS holderEntry(PDRIVER_OBJECT, PUNICODE_STRING) {
  return STATUS_SUCCESS;
}

const RuleCase kCases[] = {
    {"a DPC that drops below its entry IRQL", Where::dpc,
     [](bool faulty) {
       KIRQL old = DISPATCH_LEVEL;
       if (faulty) {
         // A DPC is entered at DISPATCH_LEVEL, so this goes below the level its caller relies on.
         // The good variant raises to the level it already has, which is allowed.
         KeLowerIrql(PASSIVE_LEVEL);
       } else {
         KeRaiseIrql(DISPATCH_LEVEL, &old);
       }
       KeRaiseIrql(DISPATCH_LEVEL, &old);
       KeLowerIrql(old);
     },
     "rule: lowering IRQL to PASSIVE_LEVEL, below the DISPATCH_LEVEL that the routine of driver tarvrules was entered "
     "at"},
    {"a spin lock released to a wrong old IRQL", Where::passive,
     [](bool faulty) {
       KIRQL old;
       KeAcquireSpinLock(&gFirst, &old);
       // The lock was taken from PASSIVE_LEVEL, so old is the one right value; the faulty release
       // would leave the thread at DISPATCH_LEVEL.
       KeReleaseSpinLock(&gFirst, faulty ? DISPATCH_LEVEL : old);
       KeLowerIrql(PASSIVE_LEVEL);
     },
     "rule: releasing a spin lock to DISPATCH_LEVEL in driver tarvrules; it was acquired from PASSIVE_LEVEL"},
    {"KeSetEvent with Wait = TRUE and no wait after it", Where::passive,
     [](bool faulty) {
       KeSetEvent(&gEvent, 0, TRUE);
       if (!faulty) {
         // The event has just been set, so this wait keeps the promise and returns without
         // blocking.
         KeWaitForSingleObject(&gEvent, Executive, KernelMode, FALSE, nullptr);
       }
       KIRQL old;
       // In the faulty variant this is the next kernel call after the promise, and it is not a
       // wait.
       KeAcquireSpinLock(&gFirst, &old);
       KeReleaseSpinLock(&gFirst, old);
     },
     "rule: KeSetEvent with Wait = TRUE not followed by a wait, in driver tarvrules"},
    {"two spin locks taken in both orders", Where::passive,
     [](bool faulty) {
       takeBoth(&gFirst, &gSecond);
       // The first call establishes gFirst before gSecond; the faulty one reverses it. A single
       // thread cannot deadlock this way, so the rule has to work from the remembered order and
       // not from an actual hang.
       faulty ? takeBoth(&gSecond, &gFirst) : takeBoth(&gFirst, &gSecond);
     },
     "rule: lock order inversion in driver tarvrules: taking lock 0x[0-9a-f]+ while holding 0x[0-9a-f]+"},
    {"two kernel mutexes taken in both orders", Where::passive,
     [](bool faulty) {
       waitForBoth(&gFirstMutex, &gSecondMutex);
       faulty ? waitForBoth(&gSecondMutex, &gFirstMutex) : waitForBoth(&gFirstMutex, &gSecondMutex);
     },
     "rule: lock order inversion in driver tarvrules"},
    {"a spin lock never initialised", Where::passive,
     [](bool faulty) {
       // The zero just gives the variable a defined value; it does not count as initialisation.
       KSPIN_LOCK lock = 0;
       if (!faulty) {
         KeInitializeSpinLock(&lock);
       }
       KIRQL old;
       KeAcquireSpinLock(&lock, &old);
       KeReleaseSpinLock(&lock, old);
     },
     "rule: acquiring a spin lock that KeInitializeSpinLock did not initialise, in driver tarvrules"},
    {"a spin longer than the bound", Where::passive,
     [](bool faulty) {
       nt::LoadedDriver holder("tarvholder", holderEntry);
       std::atomic<bool> taken{false};
       // A hold of 10000 ms is far beyond the spin bound of 200 ms that SetUp sets, while 20 ms
       // stays well within it.
       std::thread other(holdFirst, holder.id(), std::chrono::milliseconds(faulty ? 10000 : 20), &taken);
       // Without this the routine could take the lock first and never spin.
       while (!taken.load()) {
         std::this_thread::yield();
       }
       KIRQL old;
       KeAcquireSpinLock(&gFirst, &old);
       KeReleaseSpinLock(&gFirst, old);
       // The thread uses the holder's id in its scope, so it must end before that driver is
       // unloaded.
       other.join();
       holder.unload();
     },
     "rule: spinning on lock 0x[0-9a-f]+ for longer than 200 ms: the spinner is driver tarvrules, the holder is "
     "driver tarvholder"},
    {"a spin lock in paged pool", Where::passive,
     [](bool faulty) {
       // Initialising the lock at PASSIVE_LEVEL is fine in either pool. The fault appears when the
       // acquire touches the lock at DISPATCH_LEVEL.
       auto* lock = static_cast<PKSPIN_LOCK>(
           ExAllocatePoolWithTag(faulty ? PagedPool : NonPagedPool, sizeof(KSPIN_LOCK), kTestTag));
       KeInitializeSpinLock(lock);
       KIRQL old;
       KeAcquireSpinLock(lock, &old);
       KeReleaseSpinLock(lock, old);
       ExFreePoolWithTag(lock, kTestTag);
     },
     "rule: driver tarvrules touches paged pool at DISPATCH_LEVEL \\(KeAcquireSpinLock\\)"},
    {"an event in paged pool set by a DPC", Where::dpc,
     [](bool faulty) { KeSetEvent(faulty ? gPagedEvent : &gEvent, 0, FALSE); },
     "rule: driver tarvrules touches paged pool at DISPATCH_LEVEL \\(KeSetEvent\\)"},
};

// Rules whose bug check is IRQL_NOT_LESS_OR_EQUAL: paged pool touched at DISPATCH_LEVEL (paged out when the thread
// raised), and a KeSetEvent that promises a wait where none may block.
const RuleCase kIrqlCases[] = {
    {"a DPC reads paged pool", Where::dpc, [](bool faulty) { (void)(faulty ? gPagedBlock : gResidentBlock)[1]; },
     "rule: driver tarvrules reads paged pool at DISPATCH_LEVEL: byte 4 of a PagedPool block of driver tarvrules, tag "
     "'kLrT', 16 bytes at 0x[0-9a-f]+, paged out\n"},
    {"a spin lock holder writes paged pool", Where::passive,
     [](bool faulty) {
       KIRQL old;
       // Raises to DISPATCH_LEVEL, where the paged block counts as paged out. The write then goes
       // to element 3 of 4-byte values, which is byte 3 * 4 = 12 in the message.
       KeAcquireSpinLock(&gFirst, &old);
       (faulty ? gPagedBlock : gResidentBlock)[3] = 7;
       KeReleaseSpinLock(&gFirst, old);
     },
     "rule: driver tarvrules writes paged pool at DISPATCH_LEVEL: byte 12 of a PagedPool block of driver tarvrules, "
     "tag 'kLrT', 16 bytes at 0x[0-9a-f]+, paged out\n.*\n.*\n    driver: tarvrules\n"},
    {"KeSetEvent with Wait = TRUE in a DPC", Where::dpc,
     [](bool faulty) { KeSetEvent(&gEvent, 0, faulty ? TRUE : FALSE); },
     "rule: KeSetEvent with Wait = TRUE at DISPATCH_LEVEL; allowed up to APC_LEVEL, since the wait that must follow "
     "may block\n.*\n.*\n    driver: tarvrules\n"},
};

// The DPC is initialised without a context, so the case and the flag reach runInDpc through these
// two. They must be set before the DPC is queued.
const RuleCase* gCase = nullptr;
bool gFaulty = false;
KDPC gDpc;

void runInDpc(PKDPC, PVOID, PVOID, PVOID) {
  gCase->routine(gFaulty);
}

NTSTATUS rulesEntry(PDRIVER_OBJECT, PUNICODE_STRING) {
  // Done in the entry routine, while the driver is current, since run() later queues the DPC
  // outside any driver scope.
  KeInitializeDpc(&gDpc, runInDpc, nullptr);
  return STATUS_SUCCESS;
}

// Runs one case from a fresh state: set up the shared objects, load the driver, call the routine
// where the case wants it, then release in reverse. In a faulty run the bug check ends the
// process, so the cleanup matters to the good runs.
void run(const RuleCase& test, bool faulty) {
  gCase = &test;
  gFaulty = faulty;
  KeInitializeSpinLock(&gFirst);
  KeInitializeSpinLock(&gSecond);
  KeInitializeMutex(&gFirstMutex, 0);
  KeInitializeMutex(&gSecondMutex, 0);
  KeInitializeEvent(&gEvent, NotificationEvent, FALSE);
  // Allocated outside the driver's scope and freed after the unload, unlike the block below.
  gPagedEvent = static_cast<PKEVENT>(ExAllocatePoolWithTag(PagedPool, sizeof(KEVENT), kTestTag));
  KeInitializeEvent(gPagedEvent, NotificationEvent, FALSE);
  nt::LoadedDriver driver("tarvrules", rulesEntry);
  {
    // The scope makes the block the driver's own, which is why the messages speak of a PagedPool
    // block of driver tarvrules.
    nt::DriverScope scope(driver.id());
    gPagedBlock = static_cast<volatile ULONG*>(ExAllocatePoolWithTag(PagedPool, 4 * sizeof(ULONG), kTestTag));
  }
  if (test.where == Where::dpc) {
    KeInsertQueueDpc(&gDpc, nullptr, nullptr);
    // Waits until the DPC has run; otherwise the block could be freed and the driver unloaded
    // under it.
    KeFlushQueuedDpcs();
  } else {
    nt::DriverScope scope(driver.id());
    test.routine(faulty);
  }
  {
    // The driver gives its block back before it is unloaded.
    nt::DriverScope scope(driver.id());
    ExFreePoolWithTag(const_cast<ULONG*>(gPagedBlock), kTestTag);
  }
  driver.unload();
  ExFreePoolWithTag(gPagedEvent, kTestTag);
}

class IrqlLockRules : public ::testing::Test {
 protected:
  void SetUp() override {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The expected message of the spin case names 200 ms, so the two must change together.
    nt::detail::setSpinBound(std::chrono::milliseconds(200));
  }
  void TearDown() override { nt::detail::setSpinBound(mBound); }

  // Initialised when the fixture is constructed, before SetUp changes the bound, so TearDown can
  // restore the earlier value.
  std::chrono::milliseconds mBound = nt::detail::spinBound();
};

TEST_F(IrqlLockRules, ABrokenRuleIsABugCheckNamingTheDriver) {
  for (const RuleCase& test : kCases) {
    SCOPED_TRACE(test.what);
    EXPECT_DEATH(run(test, true), std::string("BUG CHECK 0x000000C4 .*\n    ") + test.message);
  }
}

// Runs both tables in the test process itself, without a child. A rule that fired wrongly here
// would end the whole test program, so this guards against false alarms.
TEST_F(IrqlLockRules, TheSameRoutineWithoutTheFaultRuns) {
  for (const RuleCase& test : kCases) {
    SCOPED_TRACE(test.what);
    run(test, false);
  }
  for (const RuleCase& test : kIrqlCases) {
    SCOPED_TRACE(test.what);
    run(test, false);
  }
}

TEST_F(IrqlLockRules, ATouchOrPromiseAboveItsIrqlIsIrqlNotLessOrEqualNamingTheDriver) {
  for (const RuleCase& test : kIrqlCases) {
    SCOPED_TRACE(test.what);
    // The code and name of the bug check differ from those of kCases, which is why these cases
    // have a table of their own.
    EXPECT_DEATH(run(test, true), std::string("BUG CHECK 0x0000000A IRQL_NOT_LESS_OR_EQUAL\n    ") + test.message);
  }
}

}  // namespace

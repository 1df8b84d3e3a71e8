// The module lifecycle: init and term, term callbacks and initialisers in their order, the global mutex, the
// clock, the timer period and the random seed.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "machine/LogSink.h"
#include "testing/MachineThreads.h"
#include "vncore/Clock.h"
#include "vncore/Initialiser.h"
#include "vncore/Random.h"
#include "vncore/Threads.h"
#include "vncore/Trace.h"
#include "vncore/UnicodeTable.h"
#include "vncore/VnCore.h"
#include "vncore/VnThread.h"
#include "win32/TimerPeriods.h"
#include "win32/Windows.h"

namespace {

using machine::LogSink;

// A term callback that logs its name, the user data.
void logName(void* name) {
  Core::debugPrint("%s\n", static_cast<const char*>(name));
}

// The line threadsTerm logs: its null user data in all hex digits of a pointer.
std::string threadsTermLine() {
  // Two hex digits for each byte, so a 64-bit build expects 2 * 8 = 16 zeros after the name.
  return "Core::threadsTerm " + std::string(2 * sizeof(void*), '0') + "\n";
}

// The module state is process-wide, so each test has to start and end with the module terminated.
// SetUp and TearDown both call term only when initialised, as a term without init would log an
// extra line.
class Lifecycle : public ::testing::Test {
 protected:
  void SetUp() override {
    if (Core::isInitialised()) {
      Core::term();
    }
    // Cleared after the term above, because that term writes lines of its own which would show up
    // in pieces().
    LogSink::instance().clear();
    Core::quietDebugOutput = 0;
  }
  void TearDown() override {
    if (Core::isInitialised()) {
      Core::term();
    }
    Core::quietDebugOutput = 0;
  }

  static std::vector<std::string> pieces() { return LogSink::instance().pieces(); }

  // A member is built before SetUp and destroyed after TearDown, so init, the test body and the
  // final term all run in virtual time. That is what lets tests compare clock readings for
  // equality.
  machine::ScopedClockMode mVirtualTime{machine::ClockMode::Virtual};
};

// Callbacks form a stack. "early" is registered before init and init puts threadsTerm on top of
// it, so the run order is second, first, threadsTerm, early.
TEST_F(Lifecycle, TermRunsTheCallbacksNewestFirstWithThreadsTermAfterTheLaterOnes) {
  static char early[] = "registered before init";
  static char first[] = "first after init";
  static char second[] = "second after init";
  static char added[] = "added during term";
  ASSERT_TRUE(Core::addTermCallback(logName, early));
  VnCore::init("lifecycle");
  ASSERT_TRUE(Core::addTermCallback(logName, first));
  // This callback registers another one while term is running. The new one is now the newest and
  // must run next, before "first", so term cannot work from a list fixed at its start. The names
  // are static, which lets a lambda without captures use them.
  ASSERT_TRUE(Core::addTermCallback(
      [](void* name) {
        logName(name);
        Core::addTermCallback(logName, added);
      },
      second));
  LogSink::instance().clear();
  Core::term();
  EXPECT_EQ(pieces(),
            (std::vector<std::string>{"Core::term();\n", "Core::term\n", "second after init\n", "added during term\n",
                                      "first after init\n", threadsTermLine(), "registered before init\n"}));
  EXPECT_FALSE(Core::isInitialised());
  EXPECT_EQ(Core::VnThread::mainThread(), nullptr);
}

// The refusal must hold both before and after init. The log after term shows that neither null was
// queued: threadsTerm is the one callback that reports.
TEST_F(Lifecycle, AddTermCallbackRefusesANullCallback) {
  EXPECT_FALSE(Core::addTermCallback(nullptr, nullptr));
  VnCore::init("lifecycle");
  EXPECT_FALSE(Core::addTermCallback(nullptr, nullptr));
  LogSink::instance().clear();
  Core::term();
  EXPECT_EQ(pieces(), (std::vector<std::string>{"Core::term();\n", "Core::term\n", threadsTermLine()}));
}

TEST_F(Lifecycle, ASecondInitOnlyLogs) {
  VnCore::init("first");
  Core::VnThread* main = Core::VnThread::mainThread();
  LogSink::instance().clear();
  VnCore::init("second");
  EXPECT_EQ(LogSink::instance().text(), "VnCore::init already initialised\n");
  EXPECT_STREQ(Core::moduleName(), "first");
  EXPECT_EQ(Core::VnThread::mainThread(), main);
  // Compares the whole list, so a second begin would show as {1, 1} even though the period itself
  // is the same.
  EXPECT_EQ(win32::activeTimerPeriods(), (std::vector<UINT>{1})) << "the timer period was begun twice";
  Core::term();
  EXPECT_TRUE(win32::activeTimerPeriods().empty());
}

TEST_F(Lifecycle, TermWithoutInitOnlyLogsAndRunsNoCallback) {
  static std::atomic<int> runs{0};
  runs = 0;
  const auto count = [](void*) { ++runs; };
  // Registered without an init, the callback stays pending: the two refused terms below leave it
  // alone, and the first term that follows an init runs it.
  ASSERT_TRUE(Core::addTermCallback(count, nullptr));
  Core::term();
  EXPECT_EQ(pieces(),
            (std::vector<std::string>{"Core::term();\n", "Core::term - init not called or term already called\n"}));
  EXPECT_EQ(runs.load(), 0);

  LogSink::instance().clear();
  Core::quietDebugOutput = 1;
  Core::term();
  EXPECT_EQ(pieces(), (std::vector<std::string>{"Core::term();\n"})) << "the first line is forced, the second is not";
  Core::quietDebugOutput = 0;

  VnCore::init("lifecycle");
  Core::term();
  EXPECT_EQ(runs.load(), 1);
  LogSink::instance().clear();
  // The module is terminated again and the callback was used up by the previous term, so the count
  // stays at 1.
  Core::term();
  EXPECT_EQ(pieces(),
            (std::vector<std::string>{"Core::term();\n", "Core::term - init not called or term already called\n"}));
  EXPECT_EQ(runs.load(), 1);
}

// A term uses up its callbacks. firstRuns is still 1 after the second term, which shows that the
// next init does not bring old registrations back.
TEST_F(Lifecycle, TermThenInitThenTermRunsEachCallbackOnce) {
  static std::atomic<int> firstRuns{0};
  static std::atomic<int> secondRuns{0};
  firstRuns = 0;
  secondRuns = 0;
  VnCore::init("lifecycle");
  Core::addTermCallback([](void*) { ++firstRuns; }, nullptr);
  Core::term();
  EXPECT_TRUE(win32::activeTimerPeriods().empty());
  VnCore::init("again");
  EXPECT_TRUE(Core::isInitialised());
  EXPECT_STREQ(Core::moduleName(), "again");
  EXPECT_NE(Core::VnThread::mainThread(), nullptr);
  Core::addTermCallback([](void*) { ++secondRuns; }, nullptr);
  Core::term();
  EXPECT_EQ(firstRuns.load(), 1);
  EXPECT_EQ(secondRuns.load(), 1);
  EXPECT_TRUE(win32::activeTimerPeriods().empty());
}

TEST_F(Lifecycle, InitSetsEverythingUpBeforeItsInitialisersRun) {
  struct Seen {
    bool initialised = false;
    bool mainThread = false;
    bool timerPeriod = false;
    ULONG unicodeCount = 0;
    bool globalMutex = false;
    std::string name;
  };
  // Static, so that the initialiser below, a lambda without captures that fits a plain callback,
  // can fill it in.
  static Seen seen;
  static Core::Initialiser node;
  Core::registerInitialiser(
      &node,
      [](Core::Initialiser*) {
        seen.initialised = Core::isInitialised();
        // The main thread has to be the one that called init, not merely exist.
        seen.mainThread =
            Core::VnThread::mainThread() != nullptr && Core::VnThread::current() == Core::VnThread::mainThread();
        seen.timerPeriod = win32::activeTimerPeriods() == std::vector<UINT>{1};
        seen.unicodeCount = Core::uniCharInfoLinearCount();
        bool taken = false;
        // Another thread takes the mutex, because init must not hold it while its initialisers
        // run. A lock taken on this thread would prove less, as it could succeed by re-entry.
        HANDLE other = testkit::startThread([&] {
          Core::lockGlobal();
          taken = true;
          Core::unlockGlobal();
          return DWORD{0};
        });
        testkit::joinThread(other);
        // Read after the join, so the plain bool is no longer shared with the other thread.
        seen.globalMutex = taken;
        seen.name = Core::moduleName();
        Core::debugPrint("initialiser\n");
      },
      nullptr, 0);
  // The node has key 0, the key that init runs itself.
  VnCore::init("lifecycle");
  EXPECT_TRUE(seen.initialised);
  EXPECT_TRUE(seen.mainThread);
  EXPECT_TRUE(seen.timerPeriod);
  EXPECT_GT(seen.unicodeCount, 0u);
  EXPECT_TRUE(seen.globalMutex);
  EXPECT_EQ(seen.name, "lifecycle");
  const auto log = pieces();
  // Exactly two lines, the table's first: the Unicode table is loaded before the initialiser runs.
  // Its line is matched by prefix, so the count may change.
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].rfind("_UniCharInfo_LinearCount:", 0), 0u);
  EXPECT_EQ(log[1], "initialiser\n");
}

// Init runs key 0, and other keys wait for runInitialisers. Within one key the registration order
// holds: key 5 gives b5 then e5, although d3 was registered between them.
TEST_F(Lifecycle, InitialisersRunByKeyInRegistrationOrder) {
  static std::vector<std::string> order;
  order.clear();
  const Core::Initialiser::Callback record = [](Core::Initialiser* node) {
    order.push_back(static_cast<const char*>(node->mpData));
  };
  static Core::Initialiser nodes[8];
  EXPECT_EQ(Core::registerInitialiser(&nodes[0], record, const_cast<char*>("a0"), 0), &nodes[0]);
  Core::registerInitialiser(&nodes[1], record, const_cast<char*>("b5"), 5);
  Core::registerInitialiser(&nodes[2], record, const_cast<char*>("c0"), 0);
  Core::registerInitialiser(&nodes[3], record, const_cast<char*>("d3"), 3);
  Core::registerInitialiser(&nodes[4], record, const_cast<char*>("e5"), 5);
  // A node without a callback has key 0 and so would be due at init, yet it must leave no trace.
  // The null node and the repeated queueing below must be harmless too.
  Core::registerInitialiser(&nodes[5], nullptr, const_cast<char*>("never"), 0);
  EXPECT_EQ(nodes[3].mKey, 3);
  Core::queueInitialiser(nullptr);
  Core::queueInitialiser(&nodes[5]);
  EXPECT_TRUE(order.empty()) << "an initialiser ran before init";

  VnCore::init("lifecycle");
  EXPECT_EQ(order, (std::vector<std::string>{"a0", "c0"}));
  Core::runInitialisers(5);
  EXPECT_EQ(order, (std::vector<std::string>{"a0", "c0", "b5", "e5"}));
  // Key 5 has already run, so this adds nothing and only d3 follows.
  Core::runInitialisers(5);
  Core::runInitialisers(3);
  EXPECT_EQ(order, (std::vector<std::string>{"a0", "c0", "b5", "e5", "d3"}));

  // After init a node runs as soon as it is registered or queued, whatever its key. Key 5 has had
  // its run and key 9 is never run explicitly, yet both appear at once.
  Core::registerInitialiser(&nodes[6], record, const_cast<char*>("f5 after init"), 5);
  nodes[7] = {record, const_cast<char*>("g9 queued after init"), nullptr, 9};
  Core::queueInitialiser(&nodes[7]);
  EXPECT_EQ(order, (std::vector<std::string>{"a0", "c0", "b5", "e5", "d3", "f5 after init", "g9 queued after init"}));
  // Seven entries for eight nodes, since nodes[5] has no callback.
  Core::runInitialisers(0);
  EXPECT_EQ(order.size(), 7u) << "a node ran twice";
}

TEST_F(Lifecycle, AnInitialiserOfAnotherKeyStaysPendingAcrossInit) {
  static int runs = 0;
  runs = 0;
  // Static, as the registry keeps using the node after registration, here across init, term and a
  // second init.
  static Core::Initialiser node;
  Core::registerInitialiser(
      &node, [](Core::Initialiser*) { ++runs; }, nullptr, 5);
  VnCore::init("lifecycle");
  EXPECT_EQ(runs, 0);
  // Term must not drop or run the pending node: the later runInitialisers(5) still finds it, once.
  Core::term();
  VnCore::init("lifecycle");
  EXPECT_EQ(runs, 0);
  Core::runInitialisers(5);
  EXPECT_EQ(runs, 1);
}

TEST_F(Lifecycle, TheGlobalMutexSerialisesTheModulesThreads) {
  VnCore::init("lifecycle");
  Core::lockGlobal();
  // Atomic because the other thread writes it.
  std::atomic<machine::Ticks> takenAt{0};
  const machine::Ticks start = testkit::nowMs();
  HANDLE other = testkit::startThread([&] {
    Core::lockGlobal();
    takenAt = testkit::nowMs();
    Core::unlockGlobal();
    return DWORD{0};
  });
  // The mutex is held during the sleep, so the other thread gets it only after the unlock. Virtual
  // time makes the difference exactly 30; with a real clock 30 would be just a lower bound.
  Sleep(30);
  Core::unlockGlobal();
  testkit::joinThread(other);
  EXPECT_EQ(takenAt.load() - start, 30);
}

TEST_F(Lifecycle, TheRandomGeneratorIsSeededFromTheClock) {
  // Nothing sleeps between this reading and init, so the virtual clock stands still and init seeds
  // from the same value. Seeding again with its low 32 bits must repeat the three draws.
  const ULONGLONG before = Core::nanoseconds();
  VnCore::init("lifecycle");
  // A braced list is evaluated from left to right, so the array holds the values in drawing order.
  const LONG drawn[] = {Core::random(), Core::random(), Core::random()};
  Core::seedRandom(static_cast<ULONG>(before));
  for (LONG value : drawn) {
    EXPECT_EQ(Core::random(), value);
  }
}

TEST(Clock, CountsToNanosecondsWithoutOverflow) {
  struct Case {
    ULONGLONG counter;
    ULONGLONG frequency;
    ULONGLONG nanoseconds;
  };
  // The plain product counter * 1'000'000'000 does not always fit 64 bits: 36'000'000'000 counts
  // give 3.6e19, above the limit of about 1.8e19. The 1 << 62 case also drops a fraction of 0.4.
  // In the last case frequency 0 counts as 10 MHz, so 5 counts are 500 ns.
  const Case cases[] = {
      {0, 10'000'000, 0},
      {9'999'999, 10'000'000, 999'999'900},
      {10'000'000, 10'000'000, 1'000'000'000},
      {36'000'000'000, 10'000'000, 3'600'000'000'000},
      {1ull << 62, 10'000'000'000, 461'168'601'842'738'790},
      {123'456'789'012'345, 3'579'545, 34'489'520'040'213'211},
      {1'000'000'000'000'000'000, 1'000'000'000, 1'000'000'000'000'000'000},
      {5, 0, 500},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Core::countsToNanoseconds(c.counter, c.frequency), c.nanoseconds)
        << c.counter << " counts at " << c.frequency << " per second";
  }
}

TEST_F(Lifecycle, NanosecondsFollowTheMachineClockPastHalfAnHour) {
  VnCore::init("lifecycle");
  const ULONGLONG start = Core::nanoseconds();
  EXPECT_EQ(start, static_cast<ULONGLONG>(machine::Clock::now()) * 100);
  // One clock tick is 100 ns, so this is 3600 s. At 10 MHz a plain 64-bit product would overflow
  // after about 1844 s, a little over half an hour.
  machine::Clock::advance(36'000'000'000);
  EXPECT_EQ(Core::nanoseconds() - start, 3'600'000'000'000ull);
  EXPECT_EQ(Core::nanoseconds(), static_cast<ULONGLONG>(machine::Clock::now()) * 100);
}

TEST_F(Lifecycle, ElapsedNanosecondsStoresTheReadingAndReturnsTheStep) {
  VnCore::init("lifecycle");
  // Starting from 0, the first step is the whole reading. Later calls measure from the value
  // stored by the call before.
  ULONGLONG last = 0;
  const LONGLONG first = Core::elapsedNanoseconds(&last);
  EXPECT_EQ(static_cast<ULONGLONG>(first), Core::nanoseconds());
  EXPECT_EQ(last, Core::nanoseconds());
  Sleep(5);
  EXPECT_EQ(Core::elapsedNanoseconds(&last), 5'000'000);
  EXPECT_EQ(last, Core::nanoseconds());
}

TEST_F(Lifecycle, SpinMicrosecondsWaitsAtLeastThatLong) {
  // A busy wait needs a clock that moves by itself; reading the virtual clock does not advance it.
  machine::ScopedClockMode realTime{machine::ClockMode::Real};
  VnCore::init("lifecycle");
  const ULONGLONG start = Core::nanoseconds();
  const ULONGLONG last = Core::spinMicroseconds(300);
  // 300 microseconds are 300'000 ns. There is no upper limit, as the host may delay the thread for
  // any time.
  EXPECT_GE(last - start, 300'000u);
  EXPECT_LE(last, Core::nanoseconds());
}

}  // namespace

// Producers and consumers on several machine threads: no signal may be lost, in real and in virtual time.
#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "machine/Clock.h"
#include "testing/MachineThreads.h"
#include "win32/Windows.h"

namespace machine {

// Placed in the enum's own namespace, because GoogleTest finds it by argument lookup.
void PrintTo(ClockMode mode, std::ostream* out) {
  *out << (mode == ClockMode::Real ? "real time" : "virtual time");
}

}  // namespace machine

namespace {

using testkit::startThread;

// A lost wake-up shows as a wait that times out (at once in virtual time).
constexpr DWORD kPatience = 10'000;

// Each test runs once per clock mode. The mode is set when the fixture is built, before the test
// body starts any thread.
class WakeUp : public ::testing::TestWithParam<machine::ClockMode> {
 protected:
  static void joinAll(const std::vector<HANDLE>& threads) {
    for (HANDLE thread : threads) {
      EXPECT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
      CloseHandle(thread);
    }
  }

  machine::ScopedClockMode mClockMode{GetParam()};
};

// Four producers release 600 items each, 2400 in all, and three consumers take 800 each. The
// semaphore's maximum is the total, so no release can fail for lack of room.
TEST_P(WakeUp, EverySemaphoreReleaseReachesAConsumer) {
  constexpr int kProducers = 4;
  constexpr int kConsumers = 3;
  constexpr int kItemsPerProducer = 600;
  constexpr int kItems = kProducers * kItemsPerProducer;
  // Each consumer takes a fixed share, so a remainder would leave items that nobody waits for.
  static_assert(kItems % kConsumers == 0);
  HANDLE items = CreateSemaphoreA(nullptr, 0, kItems, nullptr);
  ASSERT_NE(items, nullptr);
  std::atomic<int> consumed{0};
  std::atomic<int> lost{0};
  std::vector<HANDLE> threads;
  for (int c = 0; c < kConsumers; ++c) {
    // The thread uses the test's local variables by reference, so joinAll must run before they go
    // out of scope.
    threads.push_back(startThread([&] {
      for (int i = 0; i < kItems / kConsumers; ++i) {
        if (WaitForSingleObject(items, kPatience) != WAIT_OBJECT_0) {
          ++lost;
          break;
        }
        ++consumed;
      }
      return DWORD{0};
    }));
  }
  for (int p = 0; p < kProducers; ++p) {
    // p is copied because the loop changes it while the threads run.
    threads.push_back(startThread([&, p] {
      for (int i = 0; i < kItemsPerProducer; ++i) {
        ReleaseSemaphore(items, 1, nullptr);
        // Yields at every seventh item, shifted per producer: producer 0 at items 0, 7 and 14,
        // producer 1 at 6 and 13. This varies how the threads interleave.
        if ((i + p) % 7 == 0) {
          SwitchToThread();
        }
      }
      return DWORD{0};
    }));
  }
  joinAll(threads);
  EXPECT_EQ(lost.load(), 0);
  EXPECT_EQ(consumed.load(), kItems);
  // Every count must have been used, so one more poll finds the semaphore empty.
  EXPECT_EQ(WaitForSingleObject(items, 0), WAIT_TIMEOUT) << "more items consumed than produced";
  CloseHandle(items);
}

// Only one side has the turn at a time. Neither event is set again before the other side has taken
// the last signal, so an auto-reset event never has to remember two.
TEST_P(WakeUp, AutoResetEventsPingPongWithoutLosingATurn) {
  constexpr int kRounds = 2000;
  HANDLE ping = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  HANDLE pong = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  std::atomic<int> returned{0};
  std::vector<HANDLE> threads;
  threads.push_back(startThread([&] {
    for (int i = 0; i < kRounds; ++i) {
      // If a signal is lost, both sides give up after kPatience, so the join still returns and the
      // counts show the failure.
      if (WaitForSingleObject(ping, kPatience) != WAIT_OBJECT_0) {
        return DWORD{1};
      }
      ++returned;
      SetEvent(pong);
    }
    return DWORD{0};
  }));
  int answered = 0;
  for (int i = 0; i < kRounds; ++i) {
    SetEvent(ping);
    if (WaitForSingleObject(pong, kPatience) != WAIT_OBJECT_0) {
      break;
    }
    ++answered;
  }
  joinAll(threads);
  EXPECT_EQ(answered, kRounds);
  EXPECT_EQ(returned.load(), kRounds);
  CloseHandle(ping);
  CloseHandle(pong);
}

TEST_P(WakeUp, AManualEventReleasesEveryWaiter) {
  constexpr int kWaiters = 8;
  HANDLE gate = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  std::atomic<int> through{0};
  std::vector<HANDLE> threads;
  for (int i = 0; i < kWaiters; ++i) {
    threads.push_back(startThread([&] {
      if (WaitForSingleObject(gate, kPatience) == WAIT_OBJECT_0) {
        ++through;
      }
      return DWORD{0};
    }));
  }
  // Gives the waiters a chance to block on the gate first. One that comes late still gets through,
  // since a manual event stays set.
  Sleep(1);
  SetEvent(gate);
  joinAll(threads);
  EXPECT_EQ(through.load(), kWaiters);
  CloseHandle(gate);
}

// The generated names tell the two runs of each test apart in the results.
INSTANTIATE_TEST_SUITE_P(Win32, WakeUp, ::testing::Values(machine::ClockMode::Real, machine::ClockMode::Virtual),
                         [](const ::testing::TestParamInfo<machine::ClockMode>& info) {
                           return info.param == machine::ClockMode::Real ? "RealTime" : "VirtualTime";
                         });

}  // namespace

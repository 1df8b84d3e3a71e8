// The work thread: commands from several producers, also at DISPATCH_LEVEL, each handled once and in the order
// of its producer's writes.
#include "engine/KernelThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <vector>

#include "machine/LogSink.h"
#include "nt/DriverContext.h"
#include "nt/Irql.h"
#include "nt/KeWait.h"
#include "nt/PoolAccounting.h"
#include "testing/MachineThreads.h"
#include "testing/VirtualTime.h"

namespace {

// The vector has no lock of its own. A test may read it once waitForCount has seen the expected
// count or after term, not while commands can still arrive.
struct Received {
  std::vector<UCHAR> commands;  // written by the work thread only
  std::atomic<int> count{0};
};

void record(UCHAR command, PVOID context) {
  auto* received = static_cast<Received*>(context);
  received->commands.push_back(command);
  // Counted after the push, so whoever sees count reach n also finds n commands in the vector.
  ++received->count;
}

void sleepMs(LONGLONG ms) {
  LARGE_INTEGER interval = testkit::relativeMs(ms);
  KeDelayExecutionThread(KernelMode, FALSE, &interval);
}

// Waits in machine time until count commands arrived; false after a generous limit.
bool waitForCount(const Received& received, int count) {
  // The limit is 10000 rounds of 1 ms, so a lost command ends in a failed test and not in a hang.
  for (int round = 0; round < 10000 && received.count < count; ++round) {
    sleepMs(1);
  }
  // Compared for equality: a surplus command that has already been counted makes this false as
  // well.
  return received.count == count;
}

class KernelThreadTest : public testkit::VirtualTimeTest {
 protected:
  void SetUp() override { machine::LogSink::instance().clear(); }
  // Runs after the test body, when its local KernelThread is already destroyed, so whatever that
  // thread still holds from the pool shows up here.
  void TearDown() override { nt::verifyPoolReleased(mDriver); }

  nt::DriverId mDriver = nt::registerDriver("kernel thread test", nullptr);
  nt::DriverScope mScope{mDriver};
};

TEST_F(KernelThreadTest, CommandsAreRefusedBeforeInitAndAfterTerm) {
  Received received;
  KernelThread thread;
  // A refused command returns false but still leaves two log lines, the one naming the caller and
  // the one giving the reason; both are checked below.
  EXPECT_FALSE(thread.queueCmd(3, "before"));
  ASSERT_TRUE(thread.init(&record, &received));
  EXPECT_EQ(thread.state(), KernelThread::kStateRunning);
  thread.term();
  EXPECT_EQ(thread.state(), KernelThread::kStateNone);
  EXPECT_FALSE(thread.queueCmd(4, "after"));
  const std::string log = machine::LogSink::instance().text();
  EXPECT_NE(log.find("KernelThread::queueCmd cmd:3 from:before\n"), std::string::npos);
  EXPECT_NE(log.find("KernelThread::queueCmd(char iCode:3) - atomicRead(&mState) != THREAD_STATE_RUNNING\n"),
            std::string::npos);
  EXPECT_NE(log.find("KernelThread::queueCmd(char iCode:4) - atomicRead(&mState) != THREAD_STATE_RUNNING\n"),
            std::string::npos);
  EXPECT_NE(log.find("thread terminated\n"), std::string::npos);
  EXPECT_TRUE(received.commands.empty());
}

TEST_F(KernelThreadTest, CommandsAreHandledInQueueOrder) {
  Received received;
  KernelThread thread;
  ASSERT_TRUE(thread.init(&record, &received));
  // The values are neither ascending nor descending, so handling by value instead of by arrival
  // would fail the comparison.
  for (UCHAR command : {UCHAR{3}, UCHAR{6}, UCHAR{4}}) {
    EXPECT_TRUE(thread.queueCmd(command, "KernelThreadTest"));
  }
  ASSERT_TRUE(waitForCount(received, 3));
  thread.term();
  EXPECT_EQ(received.commands, (std::vector<UCHAR>{3, 6, 4}));
}

TEST_F(KernelThreadTest, AThreadWithoutHandlerEndsAtOnceAndTakesNoCommand) {
  KernelThread thread;
  ASSERT_TRUE(thread.init(nullptr, nullptr));
  // init reports success although there is no handler, and the state is already back to none when
  // it returns. A caller therefore can't take a true result as proof that commands will be
  // accepted.
  EXPECT_EQ(thread.state(), KernelThread::kStateNone);
  EXPECT_FALSE(thread.queueCmd(3, "KernelThreadTest"));
  thread.term();
}

TEST_F(KernelThreadTest, InitAbovePassiveLevelIsRefused) {
  KernelThread thread;
  KIRQL old;
  KeRaiseIrql(DISPATCH_LEVEL, &old);
  const bool started = thread.init(&record, nullptr);
  // The level is lowered before the check, so the assertion and the destructor of thread run at
  // the level the test began with.
  KeLowerIrql(old);
  EXPECT_FALSE(started);
}

// Four producers at DISPATCH_LEVEL, 60 distinct commands each (all fit the queue at once): every command arrives
// exactly once and each producer's commands keep their order.
TEST_F(KernelThreadTest, ConcurrentProducersAtDispatchLevelLoseAndDoubleNothing) {
  constexpr int kProducers = 4;
  // 4 × 60 gives the commands 0 to 239, which still fit a UCHAR, so each value names one producer
  // and one index.
  constexpr int kPerProducer = 60;
  Received received;
  KernelThread thread;
  ASSERT_TRUE(thread.init(&record, &received));
  std::atomic<int> accepted{0};
  std::vector<std::shared_ptr<machine::Thread>> producers;
  for (int producer = 0; producer < kProducers; ++producer) {
    // producer is captured by value because the loop changes it; the rest is captured by
    // reference, which holds because the threads are joined before these locals go away.
    producers.push_back(testkit::startMachineThread([&, producer] {
      nt::DriverScope scope(mDriver);
      for (int index = 0; index < kPerProducer; ++index) {
        KIRQL old;
        KeRaiseIrql(DISPATCH_LEVEL, &old);
        // The producers just count their successes; the expectation is checked on the test thread
        // after the joins.
        if (thread.queueCmd(static_cast<UCHAR>(producer * kPerProducer + index), "producer")) {
          ++accepted;
        }
        KeLowerIrql(old);
      }
      return 0u;
    }));
  }
  for (auto& producer : producers) {
    testkit::join(*producer);
  }
  EXPECT_EQ(accepted, kProducers * kPerProducer);
  ASSERT_TRUE(waitForCount(received, accepted));
  thread.term();

  std::vector<int> seen(kProducers * kPerProducer, 0);
  // Starts at -1 so that command 0, the first of producer 0, already counts as an increase.
  std::vector<int> last(kProducers, -1);
  for (UCHAR command : received.commands) {
    ++seen[command];
    // Reverses the numbering above: command 125 is producer 2, index 5. Order is compared within
    // one producer, since the interleaving between producers is left open.
    const int producer = command / kPerProducer;
    EXPECT_GT(static_cast<int>(command), last[producer]);
    last[producer] = command;
  }
  for (int count : seen) {
    EXPECT_EQ(count, 1);
  }
}

}  // namespace

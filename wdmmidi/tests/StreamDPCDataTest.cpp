// The render queue's termination against a writing pass: term waits for the pass and owns the processing lock when
// it cancels the timer, so a timer the pass arms as it leaves does not outlive term.
#include "wdmmidi/StreamDPCData.h"

#include <gtest/gtest.h>

#include <atomic>

#include "machine/LogSink.h"
#include "nt/KeTimer.h"
#include "nt/KeWait.h"
#include "testing/MachineThreads.h"
#include "testing/VirtualTime.h"

namespace {

class StreamDPCDataTest : public testkit::VirtualTimeTest {
 protected:
  static void countFire(PKDPC, PVOID context, PVOID, PVOID) { ++*static_cast<std::atomic<int>*>(context); }

  static void sleepMs(LONGLONG ms) {
    LARGE_INTEGER interval = testkit::relativeMs(ms);
    KeDelayExecutionThread(KernelMode, FALSE, &interval);
  }
};

TEST_F(StreamDPCDataTest, NoTimerArmedByTheLastPassOutlivesTerm) {
  std::atomic<int> fires{0};
  StreamDPCData data{};
  data.init(countFire, &fires);
  ASSERT_TRUE(data.tryLock()) << "a pass writes";
  machine::LogSink::instance().clear();
  std::atomic<bool> ended{false};
  auto terminator = testkit::startMachineThread([&]() -> std::uint32_t {
    data.term(nullptr);
    ended = true;
    return 0;
  });
  for (int polls = 0; polls < 1000 && !machine::LogSink::instance().contains("waiting for mOutProcessingLock");
       ++polls) {
    sleepMs(1);
  }
  ASSERT_TRUE(machine::LogSink::instance().contains("StreamDPCData::term() - waiting for mOutProcessingLock :10\n"));
  EXPECT_FALSE(ended.load()) << "term waits for the pass";
  // The pass found the queue waiting before term began, and arms the retry timer as it leaves.
  data.setTimer(60000);
  EXPECT_TRUE(data.unlock());
  testkit::join(*terminator);
  EXPECT_TRUE(ended.load());
  EXPECT_FALSE(KeCancelTimer(&data.mTimer)) << "the timer was armed after term cancelled it";
  EXPECT_EQ(fires.load(), 0);
  EXPECT_FALSE(data.isTerminating());
  EXPECT_TRUE(data.tryLock()) << "the lock is free again";
}

}  // namespace

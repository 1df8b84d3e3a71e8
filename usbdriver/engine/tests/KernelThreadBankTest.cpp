// The real-time thread of a VLDevice: priority 24, one pass per wake in job order, counters taken by exchange,
// the stream-broken hand-off under the dispatch lock, and a stop and start as at a rebalance.
#include "engine/KernelThreadBank.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "FakeKernelDevice.h"
#include "engine/VLDevice.h"
#include "frame/VlDriverSM.h"
#include "machine/LogSink.h"
#include "nt/DriverContext.h"
#include "nt/Irql.h"
#include "nt/KeWait.h"
#include "nt/PoolAccounting.h"
#include "nt/PsThread.h"
#include "testing/MachineThreads.h"
#include "testing/VirtualTime.h"

namespace {

using Bank = KernelThreadBank;

// What the routines of one test saw; the routines are plain functions, so it is one shared record. Only the bank
// thread writes it; the test reads it after a pass has signalled.
struct Trace {
  std::vector<std::string> calls;
  std::atomic<int> bulkIn{0};
  bool extraIsocInCounted = false;
  KEVENT passDone;

  void add(const char* name) { calls.push_back(name); }
};
Trace* gTrace = nullptr;

void rtsRoutine(VLDevice*) { gTrace->add("rts"); }
void keepAlive(VLDevice*) { gTrace->add("keepAlive"); }
void feedback(VLDevice*) { gTrace->add("feedback"); }
void isocIn(VLDevice* device) {
  gTrace->add("isocIn");
  // A completion that counts while the counter is drained: it runs in the same pass.
  if (!gTrace->extraIsocInCounted) {
    gTrace->extraIsocInCounted = true;
    device->threadBank().countJob(Bank::kJobIsocInRenewal);
  }
}
void bulkIn(VLDevice*) {
  gTrace->add("bulkIn");
  ++gTrace->bulkIn;
}
void bulkOut(VLDevice*) {
  gTrace->add("bulkOut");
  KeSetEvent(&gTrace->passDone, 0, FALSE);
}
void countBulkIn(VLDevice*) { ++gTrace->bulkIn; }
void signalPass(VLDevice*) { KeSetEvent(&gTrace->passDone, 0, FALSE); }

constexpr Bank::JobRoutines kRecordingJobs = {&bulkIn, &bulkOut, &isocIn, &feedback, &keepAlive};
constexpr Bank::JobRoutines kCountingJobs = {&countBulkIn, &signalPass, nullptr, nullptr, nullptr};

void sleepMs(LONGLONG ms) {
  LARGE_INTEGER interval = testkit::relativeMs(ms);
  KeDelayExecutionThread(KernelMode, FALSE, &interval);
}

class KernelThreadBankTest : public testkit::VirtualTimeTest {
 protected:
  void SetUp() override {
    machine::LogSink::instance().clear();
    KeInitializeEvent(&mTrace.passDone, SynchronizationEvent, FALSE);
    gTrace = &mTrace;
    mBlock = VlDriverSM::create();
    ASSERT_NE(mBlock, nullptr);
    mDevice = new (std::nothrow) VLDevice(mBlock, u"\\Registry\\Test", &mKernelDevice, 0);
    ASSERT_NE(mDevice, nullptr);
  }
  void TearDown() override {
    delete mDevice;
    VlDriverSM::term(mBlock);
    gTrace = nullptr;
    nt::verifyPoolReleased(mDriver);
  }

  Bank& bank() { return mDevice->threadBank(); }

  // Wakes the bank and waits for a pass that signals passDone.
  bool runPass() {
    bank().wake();
    LARGE_INTEGER timeout = testkit::relativeMs(10000);
    return KeWaitForSingleObject(&mTrace.passDone, Executive, KernelMode, FALSE, &timeout) == STATUS_SUCCESS;
  }

  nt::DriverId mDriver = nt::registerDriver("thread bank test", nullptr);
  nt::DriverScope mScope{mDriver};
  Trace mTrace;
  FakeKernelDevice mKernelDevice;
  VlDriverSM* mBlock = nullptr;
  VLDevice* mDevice = nullptr;
};

TEST_F(KernelThreadBankTest, TheThreadStartsWithTheDeviceAndRunsAtPriority24) {
  ASSERT_TRUE(bank().isThreadRunning());
  bank().setJobRoutines(kCountingJobs);
  bank().countJob(Bank::kJobBulkOut);
  ASSERT_TRUE(runPass());
  EXPECT_EQ(KeQueryPriorityThread(static_cast<PKTHREAD>(bank().threadObject())), Bank::kPriority);
}

TEST_F(KernelThreadBankTest, APassRunsTheServiceRoutineThenDrainsTheCountersInJobOrder) {
  bank().setJobRoutines(kRecordingJobs);
  bank().setRtsFunc(&rtsRoutine);
  bank().countJob(Bank::kJobBulkOut);
  bank().countJob(Bank::kJobBulkIn);
  bank().countJob(Bank::kJobBulkIn);
  bank().countJob(Bank::kJobIsocInRenewal);
  bank().countJob(Bank::kJobFeedbackRenewal);
  bank().countJob(Bank::kJobKeepAliveRenewal);
  ASSERT_TRUE(runPass());
  EXPECT_EQ(mTrace.calls, (std::vector<std::string>{"rts", "keepAlive", "feedback", "isocIn", "isocIn", "bulkIn",
                                                    "bulkIn", "bulkOut"}));
  for (ULONG job = 0; job < Bank::kJobCount; ++job) {
    EXPECT_EQ(bank().jobCount(static_cast<Bank::Job>(job)), 0);
  }
}

TEST_F(KernelThreadBankTest, SetRtsFuncClearsEveryCounter) {
  for (ULONG job = 0; job < Bank::kJobCount; ++job) {
    bank().countJob(static_cast<Bank::Job>(job));
  }
  bank().setRtsFunc(nullptr);
  for (ULONG job = 0; job < Bank::kJobCount; ++job) {
    EXPECT_EQ(bank().jobCount(static_cast<Bank::Job>(job)), 0);
  }
}

// Four producers at DISPATCH_LEVEL count and wake while the thread drains: every job runs exactly once.
TEST_F(KernelThreadBankTest, ConcurrentProducersLoseAndDoubleNoJob) {
  constexpr int kProducers = 4;
  constexpr int kPerProducer = 2000;
  bank().setJobRoutines(kCountingJobs);
  std::vector<std::shared_ptr<machine::Thread>> producers;
  for (int producer = 0; producer < kProducers; ++producer) {
    producers.push_back(testkit::startMachineThread([this] {
      for (int index = 0; index < kPerProducer; ++index) {
        KIRQL old;
        KeRaiseIrql(DISPATCH_LEVEL, &old);
        bank().countJob(Bank::kJobBulkIn);
        if (index % 7 == 0) {
          bank().wake();
        }
        KeLowerIrql(old);
      }
      return 0u;
    }));
  }
  for (auto& producer : producers) {
    testkit::join(*producer);
  }
  for (int round = 0; round < 1000 && mTrace.bulkIn < kProducers * kPerProducer; ++round) {
    bank().wake();
    sleepMs(1);
  }
  bank().wake();
  sleepMs(5);
  EXPECT_EQ(mTrace.bulkIn, kProducers * kPerProducer);
  EXPECT_EQ(bank().jobCount(Bank::kJobBulkIn), 0);
}

TEST_F(KernelThreadBankTest, ABrokenStreamIsHandledOnceUnderTheDispatchLockAndRunsNoJobs) {
  bank().setJobRoutines(kRecordingJobs);
  bank().countJob(Bank::kJobFeedbackRenewal);
  KeFile* client = mBlock->fileCreate();
  ASSERT_NE(client, nullptr);
  // Holding the lock keeps the first report queued while the second comes in.
  mKernelDevice.dispatchLock("KernelThreadBankTest");
  bank().queueHandleStreamBroken();
  bank().queueHandleStreamBroken();
  mKernelDevice.dispatchUnlock();
  ASSERT_TRUE(mKernelDevice.waitForHandled(1));
  sleepMs(5);

  EXPECT_EQ(mKernelDevice.mHandled, 1);
  EXPECT_EQ(mKernelDevice.mHolderInHandler, "KernelThreadBank::threadedHandleStreamBroken");
  std::uint32_t code = 0;
  std::uint32_t value = 1;
  client->takeNotification(code, value);
  EXPECT_EQ(code, 2u);
  EXPECT_EQ(value, 0u);
  EXPECT_EQ(mKernelDevice.mLockDepth, 0);
  EXPECT_TRUE(mTrace.calls.empty());
  EXPECT_EQ(bank().jobCount(Bank::kJobFeedbackRenewal), 1);

  const std::string log = machine::LogSink::instance().text();
  for (const char* line : {"KernelThreadBank::queueHandleStreamBroken - queued\n",
                           "KernelThreadBank::queueHandleStreamBroken - already queued or currently processing\n",
                           "KernelThreadBank::doHandleStreamBroken - processing\n",
                           "KernelThreadBank::doHandleStreamBroken - ...locked\n",
                           "******************** ENTER m_cKernelDevice.dispatchHandleStreamBroken()\n",
                           "******************** EXIT m_cKernelDevice.dispatchHandleStreamBroken()\n"}) {
    EXPECT_NE(log.find(line), std::string::npos) << line;
  }
  // The clients are told after the handler, while the lock is still held.
  EXPECT_GT(log.find("VLDevice::stcNotify what:2 value:0\n"),
            log.find("******************** EXIT m_cKernelDevice.dispatchHandleStreamBroken()\n"));
  mBlock->fileClose(client);

  // The next report is taken again, and the held job runs in a later pass.
  bank().queueHandleStreamBroken();
  ASSERT_TRUE(mKernelDevice.waitForHandled(2));
  bank().countJob(Bank::kJobBulkOut);
  ASSERT_TRUE(runPass());
  EXPECT_EQ(mTrace.calls, (std::vector<std::string>{"feedback", "bulkOut"}));
}

TEST_F(KernelThreadBankTest, ADisabledBankRunsNeitherRoutineNorJobs) {
  bank().setJobRoutines(kRecordingJobs);
  bank().setRtsFunc(&rtsRoutine);
  bank().disableThreadFunc();
  bank().countJob(Bank::kJobBulkOut);
  bank().wake();
  LARGE_INTEGER timeout = testkit::relativeMs(50);
  EXPECT_EQ(KeWaitForSingleObject(&mTrace.passDone, Executive, KernelMode, FALSE, &timeout), STATUS_TIMEOUT);
  EXPECT_TRUE(mTrace.calls.empty());
  EXPECT_NE(machine::LogSink::instance().text().find("pBank->mbDisableThreadFunc\n"), std::string::npos);
}

// A rebalance: STOP ends the thread, the next START runs it again at its priority.
TEST_F(KernelThreadBankTest, StopAndStartLeaveAWorkingThread) {
  mDevice->stopThreadBank();
  EXPECT_FALSE(bank().isThreadRunning());
  mDevice->stopThreadBank();
  EXPECT_NE(machine::LogSink::instance().text().find("exit KernelThreadBank::Thread::loop()\n"), std::string::npos);

  ASSERT_TRUE(mDevice->startThreadBank());
  ASSERT_TRUE(bank().isThreadRunning());
  bank().setJobRoutines(kCountingJobs);
  bank().countJob(Bank::kJobBulkIn);
  bank().countJob(Bank::kJobBulkOut);
  ASSERT_TRUE(runPass());
  EXPECT_EQ(mTrace.bulkIn, 1);
  EXPECT_EQ(KeQueryPriorityThread(static_cast<PKTHREAD>(bank().threadObject())), Bank::kPriority);
}

// A break reported while the thread was down is not handled by the thread that the next START brings: that
// stream ended with the stop.
TEST_F(KernelThreadBankTest, ABreakReportedWhileStoppedIsNotHandledAfterTheStart) {
  mDevice->stopThreadBank();
  bank().queueHandleStreamBroken();
  ASSERT_TRUE(mDevice->startThreadBank());
  bank().setJobRoutines(kCountingJobs);
  bank().countJob(Bank::kJobBulkOut);
  ASSERT_TRUE(runPass()) << "the first pass after the start runs the jobs";
  EXPECT_EQ(mKernelDevice.mHandled, 0);

  bank().queueHandleStreamBroken();
  ASSERT_TRUE(mKernelDevice.waitForHandled(1)) << "a break of the new stream is handled";
}

}  // namespace

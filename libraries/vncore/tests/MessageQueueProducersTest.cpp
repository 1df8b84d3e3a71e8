// Several producers on one VnThread queue, in virtual and in real time: no record lost, none run twice, records of
// one producer in its order, and none run after a stop; every record is run, cancelled or refused.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <vector>

#include "LoopThread.h"
#include "testing/CoreModule.h"
#include "testing/MachineThreads.h"
#include "win32/Windows.h"

namespace machine {

// GoogleTest finds this overload by argument-dependent lookup, so it has to stand in the namespace
// of ClockMode; a failing test then names the mode in words.
void PrintTo(ClockMode mode, std::ostream* out) {
  *out << (mode == ClockMode::Real ? "real time" : "virtual time");
}

}  // namespace machine

namespace {

using Core::VnThread;
using vncore_test::startLoop;

constexpr int kProducers = 4;

// How a producer sends record i.
enum class Form { Call, Post, PostObject };
// Spreads the forms over i: in a run of eight, 0 is a Call, 2, 4 and 6 are Posts, and 1, 3, 5 and
// 7 are PostObjects. The tests call it again with the same i to know which outcome to expect.
Form formOf(int i) {
  return i % 8 == 0 ? Form::Call : i % 2 == 0 ? Form::Post : Form::PostObject;
}

// Runs the function it is handed and ignores the user pointer, which is why produce() can post
// with a null one.
class CountingTarget : public Object {
 public:
  LONG_PTR onMessage(void*, Core::MessageFunction function, void* argument) override { return function(argument); }
};

// What the loop thread saw; touched by the loop thread while it runs, read by the test after it ended.
struct Ledger {
  // The last sequences start at -1 so that sequence 0 of a producer already counts as a step
  // forward.
  explicit Ledger(int records) : runs(records), lastSequence(kProducers, -1) {}

  int recordsPerProducer() const { return static_cast<int>(runs.size()) / kProducers; }

  std::vector<std::atomic<int>> runs;
  std::vector<int> lastSequence;
  std::atomic<int> outOfOrder{0};
  std::atomic<int> wrongThread{0};
  std::atomic<int> total{0};
  std::atomic<int> ranAfterStop{0};
  std::atomic<bool> stopped{false};
  // With 0 no record stops the loop: runRecord increments total before it compares, so the first
  // value compared is 1.
  int stopAt = 0;
  VnThread* loop = nullptr;
};
// runRecord is a plain function whose only argument carries the record's id, so it reaches the
// ledger through this pointer. A test sets it before its producers start, and TearDown clears it.
Ledger* gLedger = nullptr;

LONG_PTR runRecord(void* argument) {
  Ledger& ledger = *gLedger;
  const int id = static_cast<int>(reinterpret_cast<LONG_PTR>(argument));
  // Looked at before this record can set the flag itself, so the record that stops the loop is not
  // counted as one that ran after the stop.
  if (ledger.stopped) {
    ++ledger.ranAfterStop;
  }
  ++ledger.runs[id];
  // Undoes the numbering of produce(): with 1000 records per producer, id 2345 is producer 2,
  // sequence 345.
  const int producer = id / ledger.recordsPerProducer();
  const int sequence = id % ledger.recordsPerProducer();
  // Gaps are allowed, since a refused or cancelled record never gets here; only a repeated or
  // earlier sequence counts as out of order.
  if (sequence <= ledger.lastSequence[producer]) {
    ++ledger.outOfOrder;
  }
  ledger.lastSequence[producer] = sequence;
  if (VnThread::current() != ledger.loop) {
    ++ledger.wrongThread;
  }
  // The flag goes up before stopMessaging(), so a record run at a later point is bound to see it.
  if (++ledger.total == ledger.stopAt) {
    ledger.stopped = true;
    ledger.loop->stopMessaging();
  }
  // One more than the id, so that the result for id 0 differs from 0, the result of a cancelled
  // call, and from -1, that of a refused one.
  return id + 1;
}

// A producer's outcome for one record: the call's result, or 1 / 0 for a post accepted or refused.
using Outcomes = std::vector<LONG_PTR>;

class Producers : public testkit::CoreModule, public ::testing::WithParamInterface<machine::ClockMode> {
 protected:
  void SetUp() override {
    CoreModule::SetUp();
    // The fixture's own reference; a count of 1 in TearDown therefore means that no record still
    // holds the target.
    mTarget->addRef();
  }
  void TearDown() override {
    EXPECT_EQ(mTarget->refCount(), 1) << "a posted record kept its target";
    mTarget->release();
    gLedger = nullptr;
    CoreModule::TearDown();
  }

  // Runs the producers to their end and returns their outcomes.
  std::vector<Outcomes> produce(VnThread& loop, int perProducer) {
    // 99 is neither 0 nor 1, so a post whose outcome was never stored fails the first test's
    // comparison.
    std::vector<Outcomes> outcomes(kProducers, Outcomes(perProducer, 99));
    std::vector<HANDLE> threads;
    for (int p = 0; p < kProducers; ++p) {
      // The producer number is captured by value because the loop changes p. The rest is captured
      // by reference, which holds because the threads are joined before this method returns. Each
      // thread writes only to its own row, so the outcomes need no lock.
      threads.push_back(testkit::startThread([&, p] {
        for (int i = 0; i < perProducer; ++i) {
          void* argument = reinterpret_cast<void*>(static_cast<LONG_PTR>(p * perProducer + i));
          switch (formOf(i)) {
            case Form::Call:
              outcomes[p][i] = loop.call(runRecord, argument);
              break;
            case Form::Post:
              outcomes[p][i] = loop.post(Core::callFunction, nullptr, runRecord, argument) ? 1 : 0;
              break;
            case Form::PostObject:
              outcomes[p][i] = loop.postObject(mTarget, nullptr, runRecord, argument) ? 1 : 0;
              break;
          }
          // Gives up the processor once in 16 records, at a different i for each producer:
          // producer 0 at 0 and 16, producer 1 at 15 and 31.
          if ((i + p) % 16 == 0) {
            Sleep(0);
          }
        }
        return DWORD{0};
      }));
    }
    for (HANDLE thread : threads) {
      testkit::joinThread(thread);
    }
    return outcomes;
  }

  static void waitUntilEnded(const VnThread& thread) {
    while (thread.isRunning()) {
      Sleep(1);
    }
  }

  // As a member it is constructed before SetUp and destroyed after TearDown, so it spans the whole
  // test.
  machine::ScopedClockMode mClockMode{GetParam()};
  CountingTarget* mTarget = new CountingTarget;
};

TEST_P(Producers, NoRecordIsLostOrRunTwiceAndEachProducerKeepsItsOrder) {
  constexpr int perProducer = 1000;
  Ledger ledger(kProducers * perProducer);
  gLedger = &ledger;
  auto loop = startLoop();
  ledger.loop = loop.get();
  // Counted once the loop is up, so that what the loop itself opened is in both counts.
  const std::size_t handles = testkit::openHandles();

  const auto outcomes = produce(*loop, perProducer);
  // The producers are joined, so this call queues behind their posts. When it returns, those have
  // been handled, and the stop below finds none left to cancel.
  vncore_test::Work flush{[]() -> LONG_PTR { return 1; }};
  EXPECT_EQ(loop->call(vncore_test::runWork, &flush), 1);
  EXPECT_EQ(testkit::openHandles(), handles) << "a call left its event open";
  loop->stopMessaging();
  waitUntilEnded(*loop);

  for (int p = 0; p < kProducers; ++p) {
    for (int i = 0; i < perProducer; ++i) {
      const int id = p * perProducer + i;
      ASSERT_EQ(ledger.runs[id].load(), 1) << "producer " << p << " record " << i;
      ASSERT_EQ(outcomes[p][i], formOf(i) == Form::Call ? id + 1 : 1) << "producer " << p << " record " << i;
    }
  }
  EXPECT_EQ(ledger.outOfOrder.load(), 0);
  EXPECT_EQ(ledger.wrongThread.load(), 0);
}

TEST_P(Producers, ARecordRacingTheEndOfTheLoopIsRunOrRefusedNeverLeft) {
  constexpr int perProducer = 600;
  Ledger ledger(kProducers * perProducer);
  // 1500 of the 2400 records, so the stop falls while producers are still sending.
  ledger.stopAt = 1500;
  gLedger = &ledger;
  auto loop = startLoop();
  ledger.loop = loop.get();

  const auto outcomes = produce(*loop, perProducer);
  waitUntilEnded(*loop);

  int ran = 0;
  int cancelledOrRefused = 0;
  for (int p = 0; p < kProducers; ++p) {
    for (int i = 0; i < perProducer; ++i) {
      const int id = p * perProducer + i;
      const int runs = ledger.runs[id].load();
      ASSERT_LE(runs, 1) << "producer " << p << " record " << i;
      ran += runs;
      const LONG_PTR outcome = outcomes[p][i];
      if (formOf(i) == Form::Call) {
        // id + 1 is a call that ran, 0 one that was accepted and then cancelled, -1 one that was
        // refused.
        ASSERT_TRUE(outcome == id + 1 || outcome == 0 || outcome == -1) << "call result " << outcome;
        ASSERT_EQ(outcome == id + 1, runs == 1) << "producer " << p << " record " << i;
        cancelledOrRefused += outcome != id + 1;
      } else if (outcome == 0) {
        // Only a refused post can be judged here. An accepted one reports 1 whether it ran or was
        // cancelled later, so it is not counted as cancelled.
        ASSERT_EQ(runs, 0) << "a refused post ran";
        ++cancelledOrRefused;
      }
    }
  }
  // The record that reaches stopAt is itself counted, so exactly 1500 must have run.
  EXPECT_EQ(ran, ledger.stopAt) << "records ran after the stop, or stopped early";
  EXPECT_EQ(ledger.ranAfterStop.load(), 0);
  EXPECT_GT(cancelledOrRefused, 0);
  EXPECT_EQ(ledger.outOfOrder.load(), 0);
}

// Runs both tests once in each clock mode; the generator turns the mode into the suffix of the
// test's name.
INSTANTIATE_TEST_SUITE_P(ClockModes, Producers,
                         ::testing::Values(machine::ClockMode::Virtual, machine::ClockMode::Real),
                         [](const ::testing::TestParamInfo<machine::ClockMode>& info) {
                           return info.param == machine::ClockMode::Virtual ? "Virtual" : "Real";
                         });

}  // namespace

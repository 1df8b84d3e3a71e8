/*
 * Checks the reference counting of Object through Probe, whose destructor sets a flag owned by the
 * test, so deletion can be seen without touching the freed object. Single-threaded tests follow
 * the count through addRef, release and decrementCount, then install a release hook that takes
 * over the decision to delete. That hook leaves its findings in globals, which have to be reset
 * before the release under test. The threaded tests share one Probe and join their threads before
 * they look at the flag.
 */
#include "vncore/Object.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

// Reports its destruction into a flag that outlives it.
class Probe : public Object {
 public:
  explicit Probe(bool* destroyed) : mpDestroyed(destroyed) {}
  ~Probe() override { *mpDestroyed = true; }

 private:
  bool* mpDestroyed;
};

struct HookCall {
  Object* object = nullptr;
  LONG newCount = 0;
  int calls = 0;
};
HookCall gHookCall;
bool gHookAnswer = false;

bool recordingHook(Object* object, LONG newCount) {
  gHookCall.object = object;
  gHookCall.newCount = newCount;
  ++gHookCall.calls;
  return gHookAnswer;
}

TEST(Object, StartsAtZeroAndCountsInterlocked) {
  bool destroyed = false;
  Probe* probe = new Probe(&destroyed);
  ASSERT_NE(probe, nullptr);
  EXPECT_EQ(probe->refCount(), 0);
  EXPECT_EQ(probe->addRef(), 1);
  EXPECT_EQ(probe->addRef(), 2);
  EXPECT_EQ(probe->release(), 1);
  EXPECT_FALSE(destroyed);
  EXPECT_EQ(probe->release(), 0);
  EXPECT_TRUE(destroyed);
}

TEST(Object, DecrementCountNeverDeletes) {
  bool destroyed = false;
  Probe* probe = new Probe(&destroyed);
  probe->addRef();
  EXPECT_EQ(probe->decrementCount(), 0);
  // The count may go below zero. The later release reaches -2 and still deletes, so deletion does
  // not depend on hitting exactly 0.
  EXPECT_EQ(probe->decrementCount(), -1);
  EXPECT_FALSE(destroyed);
  EXPECT_EQ(probe->release(), -2);
  EXPECT_TRUE(destroyed);
}

TEST(Object, ReleaseHookDecidesInsteadOfTheCount) {
  struct HookCase {
    bool answer;
    LONG refsBefore;
    bool deleted;
  };
  const HookCase cases[] = {
      {false, 1, false},  // survives at count 0
      {true, 1, true},
      {true, 3, true},  // deleted although references remain
      {false, 3, false},
  };
  for (const HookCase& hookCase : cases) {
    SCOPED_TRACE(testing::Message() << "answer " << hookCase.answer << " refs " << hookCase.refsBefore);
    bool destroyed = false;
    Probe* probe = new Probe(&destroyed);
    probe->setReleaseHook(recordingHook);
    for (LONG i = 0; i < hookCase.refsBefore; ++i) {
      probe->addRef();
    }
    // Cleared after the addRef loop, so that calls == 1 below counts the release alone.
    gHookCall = HookCall{};
    gHookAnswer = hookCase.answer;
    EXPECT_EQ(probe->release(), hookCase.refsBefore - 1);
    EXPECT_EQ(gHookCall.calls, 1);
    EXPECT_EQ(gHookCall.object, probe);
    EXPECT_EQ(gHookCall.newCount, hookCase.refsBefore - 1);
    EXPECT_EQ(destroyed, hookCase.deleted);
    // The count may be read only while the object lives. A hook that answered false leaves the
    // object to the test, which deletes it directly whatever count remains, for example 2 after
    // starting at 3.
    if (!destroyed) {
      EXPECT_EQ(probe->refCount(), hookCase.refsBefore - 1);
      delete probe;
    }
  }
}

TEST(Object, BaseOperationsAnswerZero) {
  bool destroyed = false;
  // Lives on the stack, so it must not be released to zero; the flag is declared first and
  // outlives it.
  Probe probe(&destroyed);
  Object& object = probe;
  EXPECT_EQ(object.userHook1(), 0);
  EXPECT_EQ(object.userHook2(), 0);
  EXPECT_EQ(object.onMessage(nullptr, nullptr, nullptr), 0);
}

TEST(Object, ReferencesFromSeveralThreadsBalance) {
  constexpr int threadCount = 4;
  constexpr int rounds = 20000;
  bool destroyed = false;
  Probe* probe = new Probe(&destroyed);
  // Holds the count at 1 or more while the threads run, so none of their releases can delete the
  // object.
  probe->addRef();
  std::vector<std::thread> threads;
  for (int t = 0; t < threadCount; ++t) {
    threads.emplace_back([probe] {
      for (int i = 0; i < rounds; ++i) {
        probe->addRef();
        probe->release();
      }
    });
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
  EXPECT_FALSE(destroyed);
  EXPECT_EQ(probe->refCount(), 1);
  EXPECT_EQ(probe->release(), 0);
  EXPECT_TRUE(destroyed);
}

// Two holders release at once: whichever drops the count last deletes, and the other must not read the
// object after its own decrement (the sanitizer builds catch such a read).
TEST(Object, TheLastTwoHoldersReleaseTogether) {
  constexpr int rounds = 500;
  int destroyedCount = 0;
  for (int round = 0; round < rounds; ++round) {
    bool destroyed = false;
    Probe* probe = new Probe(&destroyed);
    probe->addRef();
    probe->addRef();
    std::atomic<int> ready{0};
    auto releaser = [probe, &ready] {
      ++ready;
      // Each thread spins until both have arrived, which brings the two releases close together.
      while (ready.load() < 2) {
      }
      probe->release();
    };
    std::thread first(releaser);
    std::thread second(releaser);
    first.join();
    second.join();
    // The flag is a plain bool; reading it is sound because both joins come first.
    destroyedCount += destroyed ? 1 : 0;
  }
  EXPECT_EQ(destroyedCount, rounds);
}

}  // namespace

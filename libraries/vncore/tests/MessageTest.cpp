// The message record: what dispatch, cancel, destroy and free run, release, set and call.
#include "vncore/Message.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vncore/Event.h"
#include "vncore/Memory.h"

namespace {

using Core::Message;

// The order in which the target, the caller function and the releaser were called, with what they
// saw. Cleared for each test and for each case of the dispatch table.
std::vector<std::string> gCalls;

// With the fixture's argument of 21 it gives 42, the base of the results expected below.
LONG_PTR twice(void* argument) {
  return 2 * reinterpret_cast<LONG_PTR>(argument);
}

// Adds 1 where the target adds 100, so the result tells which way a record went: 43 through this
// function, 142 through the target.
LONG_PTR callerFunction(void* user, Core::MessageFunction function, void* argument) {
  gCalls.push_back("caller " + std::string(static_cast<const char*>(user)));
  return function(argument) + 1;
}

// Records the releaser's call and what the record held then.
void recordingReleaser(Message* record) {
  // Shows that the result is already final when the releaser is called and that the record's
  // releaser pointer was cleared before. It does not free the record, so the tests can go on
  // reading it from the stack.
  gCalls.push_back("releaser result " + std::to_string(record->mResult) +
                   (record->mpReleaser == nullptr ? " cleared" : " still set"));
}

class Target : public Object {
 public:
  LONG_PTR onMessage(void* user, Core::MessageFunction function, void* argument) override {
    gCalls.push_back("target " + std::string(static_cast<const char*>(user)));
    return function(argument) + 100;
  }
};

class MessageRecord : public ::testing::Test {
 protected:
  void SetUp() override {
    gCalls.clear();
    // The test's own reference, so a count of 2 means that a record holds the target as well.
    mTarget->addRef();
  }
  void TearDown() override { mTarget->release(); }

  Target* mTarget = new Target;
  char mUser[5] = "user";
  void* const mArgument = reinterpret_cast<void*>(static_cast<LONG_PTR>(21));
};

TEST_F(MessageRecord, InitFillsTheRecordAndInitForObjectTakesAReference) {
  Message record;
  Message::init(&record, recordingReleaser, callerFunction, mUser, twice, mArgument);
  // -1 is the result of a record that has been neither run nor cancelled.
  EXPECT_EQ(record.mResult, -1);
  EXPECT_EQ(record.mpEvent, nullptr);
  EXPECT_EQ(record.mpNext, nullptr);
  EXPECT_EQ(record.mpTarget, nullptr);
  EXPECT_EQ(record.mpCallerFunction, callerFunction);
  EXPECT_EQ(record.mpReleaser, recordingReleaser);
  EXPECT_EQ(record.mpUser, mUser);
  EXPECT_EQ(record.mpArgument, mArgument);

  // The record can be filled again without a destroy, because the plain init took no reference
  // that would be lost.
  Message::initForObject(&record, nullptr, mTarget, mUser, twice, mArgument);
  EXPECT_EQ(record.mpTarget, mTarget);
  EXPECT_EQ(record.mpCallerFunction, nullptr);
  EXPECT_EQ(mTarget->refCount(), 2);
  Message::destroy(&record);
  EXPECT_EQ(mTarget->refCount(), 1);
}

TEST_F(MessageRecord, DispatchRunsTheTargetOrTheCallerFunction) {
  // One row for each route, run and cancelled. Cancelling turns the result to 0 only where there
  // was something to run; with neither a target nor a caller function it stays at -1. The releaser
  // is called in all six rows.
  struct Case {
    const char* what;
    bool withTarget;
    Message::CallerFunction caller;
    bool cancel;
    LONG_PTR result;
    std::vector<std::string> calls;
  };
  const Case cases[] = {
      {"target", true, nullptr, false, 142, {"target user", "releaser result 142 cleared"}},
      {"caller function", false, callerFunction, false, 43, {"caller user", "releaser result 43 cleared"}},
      {"neither", false, nullptr, false, -1, {"releaser result -1 cleared"}},
      {"target cancelled", true, nullptr, true, 0, {"releaser result 0 cleared"}},
      {"caller function cancelled", false, callerFunction, true, 0, {"releaser result 0 cleared"}},
      {"neither cancelled", false, nullptr, true, -1, {"releaser result -1 cleared"}},
  };
  for (const Case& c : cases) {
    gCalls.clear();
    Message record;
    if (c.withTarget) {
      Message::initForObject(&record, recordingReleaser, mTarget, mUser, twice, mArgument);
    } else {
      Message::init(&record, recordingReleaser, c.caller, mUser, twice, mArgument);
    }
    Core::Event done;
    ASSERT_EQ(done.create(true, false), Core::Result::Success);
    // Set after the init, which leaves the event null.
    record.mpEvent = &done;
    Message::dispatch(&record, c.cancel);
    EXPECT_EQ(record.mResult, c.result) << c.what;
    EXPECT_EQ(gCalls, c.calls) << c.what;
    // A wait of 0 succeeds only if dispatch has already set the event; that is how a waiting
    // caller learns that its record is done.
    EXPECT_EQ(done.wait(0), Core::Result::Success) << c.what << ": the event was not set";
    EXPECT_EQ(mTarget->refCount(), 1) << c.what << ": the target's reference was kept";
    // Dispatch clears the pointers it has used, so a later destroy finds nothing left to release
    // or cancel.
    EXPECT_EQ(record.mpTarget, nullptr) << c.what;
    EXPECT_EQ(record.mpCallerFunction, nullptr) << c.what;
    EXPECT_EQ(record.mpEvent, nullptr) << c.what;
  }
}

TEST_F(MessageRecord, DestroyKeepsTheResultOfADispatchedRecord) {
  Message record;
  Message::init(&record, nullptr, callerFunction, mUser, twice, mArgument);
  // Still has its caller function, so this counts as a cancel: the result goes from -1 to 0 and
  // nothing runs.
  Message::destroy(&record);
  EXPECT_EQ(record.mResult, 0) << "an undispatched record ends with 0";
  Message::init(&record, nullptr, callerFunction, mUser, twice, mArgument);
  Message::dispatch(&record, false);
  // Dispatch has cleared the caller function, so there is nothing to cancel and the 43 stays for
  // the caller to read.
  Message::destroy(&record);
  EXPECT_EQ(record.mResult, 43);
  EXPECT_EQ(gCalls, (std::vector<std::string>{"caller user"}));
}

TEST_F(MessageRecord, FreeReleasesAnAllocatedRecordOnce) {
  // Taken from Core::alloc because Message::free gives the memory back; a record on the stack must
  // not have it as its releaser.
  Message* record = static_cast<Message*>(Core::alloc(sizeof(Message)));
  ASSERT_NE(record, nullptr);
  Message::initForObject(record, Message::free, mTarget, mUser, twice, mArgument);
  EXPECT_EQ(mTarget->refCount(), 2);
  Message::free(record);
  EXPECT_EQ(mTarget->refCount(), 1);
  EXPECT_TRUE(gCalls.empty()) << "a freed record ran";

  record = static_cast<Message*>(Core::alloc(sizeof(Message)));
  ASSERT_NE(record, nullptr);
  Message::initForObject(record, Message::free, mTarget, mUser, twice, mArgument);
  // Here the releaser frees the record once it has run, so the pointer must not be used after this
  // line.
  Message::dispatch(record, false);
  EXPECT_EQ(mTarget->refCount(), 1);
  EXPECT_EQ(gCalls, (std::vector<std::string>{"target user"}));
}

TEST(CallFunction, RunsTheFunctionOrAnswersZero) {
  EXPECT_EQ(Core::callFunction(nullptr, twice, reinterpret_cast<void*>(static_cast<LONG_PTR>(4))), 8);
  // A null function is not called; the answer is 0.
  EXPECT_EQ(Core::callFunction(nullptr, nullptr, nullptr), 0);
}

}  // namespace

// The stream's phases: which transitions each phase takes, that a refused one leaves the phase as it was with a
// line naming it, and the started and suspended flags as the phases read.
#include "engine/StreamState.h"

#include <gtest/gtest.h>

#include <string>

#include "machine/LogSink.h"

namespace {

enum class Transition { begin, run, suspend, breakOff };

const char* nameOf(Transition transition) {
  switch (transition) {
    case Transition::begin:
      return "begin";
    case Transition::run:
      return "run";
    case Transition::suspend:
      return "suspend";
    case Transition::breakOff:
      return "breakOff";
  }
  return "?";
}

bool take(StreamState& state, Transition transition, const char* origin) {
  switch (transition) {
    case Transition::begin:
      return state.begin(origin);
    case Transition::run:
      return state.run(origin);
    case Transition::suspend:
      return state.suspend(origin);
    case Transition::breakOff:
      return state.breakOff(origin);
  }
  return false;
}

// Brings a new state to phase by the transitions that lead there.
void reach(StreamState& state, StreamPhase phase) {
  switch (phase) {
    case StreamPhase::stopped:
      return;
    case StreamPhase::starting:
      ASSERT_TRUE(state.begin("setup"));
      break;
    case StreamPhase::running:
      ASSERT_TRUE(state.run("setup"));
      break;
    case StreamPhase::suspended:
      ASSERT_TRUE(state.run("setup"));
      ASSERT_TRUE(state.suspend("setup"));
      break;
    case StreamPhase::broken:
      ASSERT_TRUE(state.breakOff("setup"));
      break;
  }
  ASSERT_EQ(state.phase(), phase);
}

struct IllegalCase {
  StreamPhase from;
  Transition transition;
};

// A resume never begins over a running stream, a mode start never runs a suspended one, only a running stream is
// suspended, and a break leaves a suspension to its resume.
constexpr IllegalCase kIllegal[] = {
    {StreamPhase::running, Transition::begin},    {StreamPhase::suspended, Transition::run},
    {StreamPhase::broken, Transition::run},       {StreamPhase::stopped, Transition::suspend},
    {StreamPhase::starting, Transition::suspend}, {StreamPhase::suspended, Transition::suspend},
    {StreamPhase::broken, Transition::suspend},   {StreamPhase::suspended, Transition::breakOff},
};

TEST(StreamState, EveryIllegalTransitionIsRefusedAndLeavesThePhase) {
  for (const IllegalCase& c : kIllegal) {
    SCOPED_TRACE(std::string(nameOf(c.transition)) + " in " + streamPhaseName(c.from));
    StreamState state;
    reach(state, c.from);
    machine::LogSink::instance().clear();
    EXPECT_FALSE(take(state, c.transition, "Caller::method"));
    EXPECT_EQ(state.phase(), c.from);
    const std::string line = std::string("StreamState::") + nameOf(c.transition) + " refused in " +
                             streamPhaseName(c.from) + " from Caller::method\n";
    EXPECT_NE(machine::LogSink::instance().text().find(line), std::string::npos) << machine::LogSink::instance().text();
  }
}

struct LegalCase {
  StreamPhase from;
  Transition transition;
  StreamPhase to;
};

constexpr LegalCase kLegal[] = {
    {StreamPhase::stopped, Transition::begin, StreamPhase::starting},
    {StreamPhase::starting, Transition::begin, StreamPhase::starting},
    {StreamPhase::suspended, Transition::begin, StreamPhase::starting},
    {StreamPhase::broken, Transition::begin, StreamPhase::starting},
    {StreamPhase::starting, Transition::run, StreamPhase::running},
    {StreamPhase::stopped, Transition::run, StreamPhase::running},
    {StreamPhase::running, Transition::run, StreamPhase::running},
    {StreamPhase::running, Transition::suspend, StreamPhase::suspended},
    {StreamPhase::running, Transition::breakOff, StreamPhase::broken},
    {StreamPhase::starting, Transition::breakOff, StreamPhase::broken},
    {StreamPhase::stopped, Transition::breakOff, StreamPhase::broken},
    {StreamPhase::broken, Transition::breakOff, StreamPhase::broken},
};

TEST(StreamState, TheAllowedTransitionsReachTheirPhase) {
  for (const LegalCase& c : kLegal) {
    SCOPED_TRACE(std::string(nameOf(c.transition)) + " in " + streamPhaseName(c.from));
    StreamState state;
    reach(state, c.from);
    EXPECT_TRUE(take(state, c.transition, "Caller::method"));
    EXPECT_EQ(state.phase(), c.to);
  }
}

// A stop never ends a suspension; every other phase stops. A release ends only a suspension.
TEST(StreamState, AStopKeepsASuspensionWhichOnlyAReleaseOrAResumeEnds) {
  for (StreamPhase from : {StreamPhase::stopped, StreamPhase::starting, StreamPhase::running, StreamPhase::suspended,
                           StreamPhase::broken}) {
    SCOPED_TRACE(streamPhaseName(from));
    StreamState stopped;
    reach(stopped, from);
    stopped.stop();
    EXPECT_EQ(stopped.phase(), from == StreamPhase::suspended ? StreamPhase::suspended : StreamPhase::stopped);
    StreamState released;
    reach(released, from);
    released.release();
    EXPECT_EQ(released.phase(), from == StreamPhase::suspended ? StreamPhase::stopped : from);
  }
}

// A resume that started no mode leaves the stream stopped.
TEST(StreamState, ASettleEndsOnlyAStart) {
  StreamState state;
  ASSERT_TRUE(state.begin("test"));
  state.settle();
  EXPECT_EQ(state.phase(), StreamPhase::stopped);
  ASSERT_TRUE(state.begin("test"));
  ASSERT_TRUE(state.run("test"));
  state.settle();
  EXPECT_EQ(state.phase(), StreamPhase::running);
}

// The started flag is the running phase, the suspended flag the suspended phase (stopped 0/0, running 1/0,
// suspended 0/1); starting and broken read as stopped.
TEST(StreamState, TheFlagsReadThePhase) {
  struct Row {
    StreamPhase phase;
    UCHAR started;
    UCHAR suspended;
  };
  constexpr Row kRows[] = {{StreamPhase::stopped, 0, 0},
                           {StreamPhase::starting, 0, 0},
                           {StreamPhase::running, 1, 0},
                           {StreamPhase::suspended, 0, 1},
                           {StreamPhase::broken, 0, 0}};
  for (const Row& row : kRows) {
    SCOPED_TRACE(streamPhaseName(row.phase));
    StreamState state;
    reach(state, row.phase);
    EXPECT_EQ(state.isStreamingStarted(), row.started);
    EXPECT_EQ(state.isSuspended(), row.suspended);
  }
}

// Every set of the started flag counts and logs its caller, whether the phase moved or not.
TEST(StreamState, EverySetOfTheStartedFlagIsCountedAndLogged) {
  StreamState state;
  machine::LogSink::instance().clear();
  EXPECT_EQ(state.setStreamingStarted(1, "VLDevice::isocAudioRun"), 1);
  EXPECT_TRUE(state.suspend("test"));
  EXPECT_EQ(state.setStreamingStarted(0, "VLDevice::suspendStreaming"), 2);
  EXPECT_EQ(state.phase(), StreamPhase::suspended);
  const std::string& text = machine::LogSink::instance().text();
  EXPECT_NE(text.find("VLDevice::setStreamingStarted to 1 from VLDevice::isocAudioRun. Count:1\n"), std::string::npos);
  EXPECT_NE(text.find("VLDevice::setStreamingStarted to 0 from VLDevice::suspendStreaming. Count:2\n"),
            std::string::npos);
  state.clearStartLoopCount();
  EXPECT_EQ(state.startLoopCount(), 0);
}

// A recorded STATUS_DEVICE_NOT_CONNECTED is never replaced; any other status is.
TEST(StreamState, ADisconnectedDeviceKeepsItsFailureStatus) {
  StreamState state;
  EXPECT_EQ(state.hasHardwareFailure(), 0);
  state.recordHardwareFailure(STATUS_UNSUCCESSFUL);
  state.recordHardwareFailure(STATUS_DEVICE_NOT_CONNECTED);
  state.recordHardwareFailure(STATUS_NO_SUCH_DEVICE);
  EXPECT_EQ(state.hasHardwareFailure(), 1);
  EXPECT_EQ(state.hardwareFailureStatus(), STATUS_DEVICE_NOT_CONNECTED);
}

}  // namespace

// The stopwatch in virtual time: laps and elapsed counts in microseconds, and its line at the end of its scope
// only when a text is given and the threshold is reached.
#include "Stopwatch.h"

#include <gtest/gtest.h>

#include "machine/Clock.h"
#include "machine/LogSink.h"
#include "testing/VirtualTime.h"
#include "win32/Time.h"

namespace {

class StopwatchTest : public testkit::VirtualTimeTest {
 protected:
  static void advanceUs(int64_t us) { machine::Clock::advance(us * 10); }
};

TEST_F(StopwatchTest, LapsCountMicrosecondsFromTheLastLap) {
  Stopwatch watch;
  advanceUs(1500);
  EXPECT_EQ(watch.lap(), 1500u);
  advanceUs(250);
  EXPECT_EQ(watch.lap(), 250u);
  LARGE_INTEGER earlier{};
  QueryPerformanceCounter(&earlier);
  advanceUs(40);
  EXPECT_EQ(watch.elapsedSince(earlier.QuadPart - 100), 50u);
}

TEST_F(StopwatchTest, PrintsItsTimeOnlyFromTheThresholdOn) {
  machine::LogSink::instance().clear();
  {
    Stopwatch quick("quick", 1000);
    advanceUs(999);
  }
  {
    Stopwatch slow("slow", 1000);
    advanceUs(1000);
  }
  {
    Stopwatch silent;
    advanceUs(5000);
  }
  EXPECT_FALSE(machine::LogSink::instance().contains("quick"));
  EXPECT_EQ(machine::LogSink::instance().count("slow used 1000 us\n"), 1u);
}

}  // namespace

/*
 * Checks how kernel priorities map to the host's FIFO priorities, and that a request is refused in
 * virtual time or when turned off. A refusal carries a line of text with its reason, which the
 * tests search.
 */
#include "machine/HostPrecedence.h"

#include <gtest/gtest.h>

#include "machine/Clock.h"

namespace {

// Windows' order: the clock, DISPATCH_LEVEL work, then the real-time priorities higher first; below 16 normal.
TEST(HostPrecedence, StandingsKeepTheOrderOfWindows) {
  struct Case {
    int kernelPriority;
    int fifo;
  };
  // In the cases from 16 to 31 the result is the kernel priority less 6, so 16 gives 10 and 31
  // gives 25. The neighbours 15 and 32 lie outside and give 0.
  const Case cases[] = {{0, 0}, {8, 0}, {15, 0}, {16, 10}, {24, 18}, {31, 25}, {32, 0}};
  for (const Case& test : cases) {
    EXPECT_EQ(machine::fifoPriorityOfKernelPriority(test.kernelPriority), test.fifo) << test.kernelPriority;
  }
  EXPECT_GT(machine::kClockFifoPriority, machine::kDispatchFifoPriority);
  EXPECT_GT(machine::kDispatchFifoPriority, machine::fifoPriorityOfKernelPriority(31));
  EXPECT_GT(machine::fifoPriorityOfKernelPriority(31), machine::fifoPriorityOfKernelPriority(24));
}

TEST(HostPrecedence, VirtualTimeNeverTakesIt) {
  machine::ScopedClockMode virtualTime(machine::ClockMode::Virtual);
  const machine::PrecedenceOutcome outcome = machine::requestHostPrecedence(true);
  EXPECT_FALSE(outcome.granted);
  EXPECT_FALSE(machine::hostPrecedenceGranted());
  EXPECT_NE(outcome.line.find("virtual time"), std::string::npos) << outcome.line;
}

TEST(HostPrecedence, TurnedOffItSaysSo) {
  const machine::PrecedenceOutcome outcome = machine::requestHostPrecedence(false);
  EXPECT_FALSE(outcome.granted);
  EXPECT_FALSE(machine::hostPrecedenceGranted());
  EXPECT_NE(outcome.line.find("off"), std::string::npos) << outcome.line;
}

}  // namespace

// Helpers for the kernel service tests: kernel times, helper machine threads and virtual time.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>

#include "machine/Clock.h"
#include "machine/Process.h"
#include "machine/Thread.h"
#include "machine/Wait.h"
#include "nt/KeTypes.h"

namespace kernel_test {

inline constexpr LONGLONG kTicksPerMs = machine::kTicksPerMillisecond;

// A relative kernel time-out of ms milliseconds.
inline LARGE_INTEGER relativeMs(LONGLONG ms) {
  LARGE_INTEGER time;
  time.QuadPart = -ms * kTicksPerMs;
  return time;
}

inline LARGE_INTEGER ticks(LONGLONG value) {
  LARGE_INTEGER time;
  time.QuadPart = value;
  return time;
}

// A helper machine thread of the test's process; its exit code is what body returns.
inline std::shared_ptr<machine::Thread> startThread(std::function<std::uint32_t()> body) {
  auto thread = machine::Thread::start(machine::Process::defaultProcess(), std::move(body));
  EXPECT_TRUE(thread);
  return thread;
}

inline void join(machine::Thread& thread) {
  ASSERT_EQ(machine::wait(thread, machine::kNoDeadline).status, machine::WaitStatus::Signalled);
}

// Runs a test in virtual time: waits that end do so at once, and a lost wake-up is a deadlock report.
class VirtualTimeTest : public ::testing::Test {
 protected:
  static machine::Ticks now() { return machine::Clock::now(); }

  machine::ScopedClockMode mVirtualTime{machine::ClockMode::Virtual};
};

}  // namespace kernel_test

// Running test code in a thread of another machine process, as a client's system call would run.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <utility>

#include "machine/Process.h"
#include "machine/Thread.h"
#include "machine/Wait.h"

namespace testing_processes {

// Runs body in a new thread of process and waits until it has ended.
inline void runIn(const std::shared_ptr<machine::Process>& process, std::function<void()> body) {
  auto thread = machine::Thread::start(process, [body = std::move(body)] {
    body();
    return 0u;
  });
  ASSERT_TRUE(thread);
  ASSERT_EQ(machine::wait(*thread, machine::kNoDeadline).status, machine::WaitStatus::Signalled);
}

}  // namespace testing_processes

// Running test code in a thread of a machine process, as a client's request runs in the client's thread.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <utility>

#include "machine/Process.h"
#include "machine/Thread.h"
#include "machine/Wait.h"

namespace frame_test {

// Runs body in a new thread of process and waits until it has ended.
inline void runIn(machine::Process& process, std::function<void()> body) {
  auto thread = machine::Thread::start(process.shared_from_this(), [body = std::move(body)] {
    body();
    return 0u;
  });
  ASSERT_TRUE(thread);
  ASSERT_EQ(machine::wait(*thread, machine::kNoDeadline).status, machine::WaitStatus::Signalled);
}

}  // namespace frame_test

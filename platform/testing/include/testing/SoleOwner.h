// The end of a test's hold on a shared object: threads that finished with it (a process's last thread, its rundown)
// may let go of their references a little after the test saw them end.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string_view>
#include <thread>

namespace testkit {

// Waits in host time until held is the last reference to its object; false, with a test failure naming what, when
// that takes longer than limit.
template <typename T>
bool awaitSoleOwner(const std::shared_ptr<T>& held, std::string_view what,
                    std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (held.use_count() > 1) {
    if (std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << what << " is still held by " << held.use_count() - 1 << " other reference(s) after "
                    << limit.count() << " ms";
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace testkit

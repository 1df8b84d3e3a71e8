/*
 * Holds shared references to a machine process and its one thread, and drops them in order; a null
 * thread means there is nothing to wait for.
 */
#include "ClientProcess.h"

#include <chrono>
#include <thread>
#include <utility>

#include "machine/Process.h"
#include "machine/Thread.h"
#include "machine/Wait.h"

namespace asiodemo {

ClientProcess::~ClientProcess() {
  finish();
}

bool ClientProcess::start(std::function<void()> body) {
  mProcess = machine::Process::create();
  mThread = machine::Thread::start(mProcess, [body = std::move(body)] {
    body();
    return 0u;
  });
  return mThread != nullptr;
}

bool ClientProcess::finish() {
  if (mThread == nullptr) {
    return false;
  }
  machine::wait(*mThread, machine::kNoDeadline);
  mThread.reset();
  // The process's other holders let go in their own time; at a count of 1 only mProcess is left.
  while (mProcess.use_count() > 1) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  mProcess.reset();
  return true;
}

}  // namespace asiodemo

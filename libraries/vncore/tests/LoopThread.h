// Message-loop threads and work items for the queue tests.
#pragma once

#include <atomic>
#include <functional>

#include "platform/WinTypes.h"
#include "testing/MachineThreads.h"
#include "vncore/Ref.h"
#include "vncore/VnThread.h"
#include "win32/Windows.h"

namespace vncore_test {

// A VnThread whose body is one message loop; its exit code is the loop's result (1 true, 0 false).
class LoopThread : public Core::VnThread {
 public:
  struct Hooks {
    WaitHook wait = nullptr;
    void* waitArgument = nullptr;
    IdleHook idle = nullptr;
    void* idleArgument = nullptr;
    LONG timeoutMs = -1;
  };

  explicit LoopThread(Hooks hooks) : mHooks(hooks) {}

  LONG_PTR run(void*) override {
    return runMessageLoop(mHooks.waitArgument, mHooks.wait, mHooks.idle, mHooks.idleArgument, mHooks.timeoutMs) ? 1 : 0;
  }

 private:
  Hooks mHooks;
};

// Starts a loop thread and waits until it accepts messages.
inline Core::Ref<LoopThread> startLoop(LoopThread::Hooks hooks = {}) {
  Core::Ref<LoopThread> thread(new LoopThread(hooks));
  if (thread->create(nullptr)) {
    while (!thread->isAcceptingMessages() && thread->isRunning()) {
      Sleep(1);
    }
  }
  return thread;
}

// Stops the loop and returns the thread's exit code, -2 when it could not be joined. A join finds only a running
// thread, so a joiner waits before the stop (in virtual time the sleep ends once the joiner waits).
inline LONG_PTR stopLoop(Core::VnThread& thread) {
  std::atomic<LONG_PTR> code{-2};
  HANDLE joiner = testkit::startThread([&] {
    LONG_PTR exitCode = 0;
    if (thread.join(&exitCode)) {
      code = exitCode;
    }
    return DWORD{0};
  });
  Sleep(1);
  thread.stopMessaging();
  testkit::joinThread(joiner);
  return code.load();
}

// A message function's argument: the work to run.
struct Work {
  std::function<LONG_PTR()> body;
};

inline LONG_PTR runWork(void* argument) {
  return static_cast<Work*>(argument)->body();
}

}  // namespace vncore_test

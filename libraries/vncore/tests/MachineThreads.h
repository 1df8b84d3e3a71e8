// Machine threads and processes for the core library's tests: threads that signal or wait are started through the
// platform, never as host threads.
#pragma once

#include <functional>
#include <memory>
#include <utility>

#include "machine/Clock.h"
#include "machine/Process.h"
#include "machine/Thread.h"
#include "machine/Wait.h"
#include "win32/Windows.h"

namespace vncore_test {

inline DWORD runBody(LPVOID parameter) {
  const std::unique_ptr<std::function<DWORD()>> body(static_cast<std::function<DWORD()>*>(parameter));
  return (*body)();
}

// CreateThread in the calling process running body; null when creation fails.
inline HANDLE startThread(std::function<DWORD()> body) {
  auto* parameter = new std::function<DWORD()>(std::move(body));
  HANDLE thread = CreateThread(nullptr, 0, runBody, parameter, 0, nullptr);
  if (thread == nullptr) {
    delete parameter;
  }
  return thread;
}

// Waits for the thread's end and closes its handle.
inline void joinThread(HANDLE thread) {
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
}

// A thread of another process of the machine running body; wait for it with joinProcessThread.
inline std::shared_ptr<machine::Thread> startInOtherProcess(std::function<DWORD()> body) {
  return machine::Thread::start(machine::Process::create(), [body = std::move(body)] { return body(); });
}

inline DWORD joinProcessThread(const std::shared_ptr<machine::Thread>& thread) {
  machine::wait(*thread, machine::kNoDeadline);
  return thread->exitCode();
}

// Open handles of the calling process.
inline std::size_t openHandles() {
  return machine::Process::current().handles().size();
}

// Machine time in milliseconds.
inline machine::Ticks nowMs() {
  return machine::Clock::now() / machine::kTicksPerMillisecond;
}

}  // namespace vncore_test

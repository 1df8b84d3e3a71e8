#include "testing/MachineThreads.h"

#include <gtest/gtest.h>

#include <utility>

#include "machine/Wait.h"
#include "win32/Processes.h"
#include "win32/Synchronization.h"
#include "win32/Threads.h"

namespace testkit {

DWORD runBody(LPVOID parameter) {
  const std::unique_ptr<std::function<DWORD()>> body(static_cast<std::function<DWORD()>*>(parameter));
  return (*body)();
}

HANDLE startThread(std::function<DWORD()> body, DWORD* threadId) {
  auto* parameter = new std::function<DWORD()>(std::move(body));
  HANDLE thread = CreateThread(nullptr, 0, runBody, parameter, 0, threadId);
  if (thread == nullptr) {
    delete parameter;
  }
  return thread;
}

void joinThread(HANDLE thread) {
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
}

std::shared_ptr<machine::Thread> startMachineThread(std::function<std::uint32_t()> body) {
  auto thread = machine::Thread::start(machine::Process::defaultProcess(), std::move(body));
  EXPECT_TRUE(thread);
  return thread;
}

void join(machine::Thread& thread) {
  ASSERT_EQ(machine::wait(thread, machine::kNoDeadline).status, machine::WaitStatus::Signalled);
}

void runIn(machine::Process& process, std::function<void()> body) {
  runIn(process.shared_from_this(), std::move(body));
}

void runIn(const std::shared_ptr<machine::Process>& process, std::function<void()> body) {
  auto thread = machine::Thread::start(process, [body = std::move(body)] {
    body();
    return 0u;
  });
  ASSERT_TRUE(thread);
  join(*thread);
  // The ended thread lets go of itself on its host thread; once it has, the thread and its hold on the process go
  // here, so a process whose last reference this was runs down before runIn returns (not later on the host thread,
  // where it could race the test's teardown). A thread that something else still references (a driver's
  // registered client thread) keeps its process anyway.
  thread->awaitHostExit();
}

std::shared_ptr<machine::Thread> startInOtherProcess(std::function<DWORD()> body) {
  return machine::Thread::start(machine::Process::create(), [body = std::move(body)] { return body(); });
}

DWORD joinProcessThread(const std::shared_ptr<machine::Thread>& thread) {
  machine::wait(*thread, machine::kNoDeadline);
  thread->awaitHostExit();
  return thread->exitCode();
}

DWORD runProcess(std::string commandLine) {
  STARTUPINFOA startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION info{};
  if (!CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info)) {
    return 0xFFFF;
  }
  EXPECT_EQ(WaitForSingleObject(info.hProcess, INFINITE), WAIT_OBJECT_0);
  DWORD code = 0;
  GetExitCodeProcess(info.hProcess, &code);
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
  return code;
}

std::size_t openHandles() {
  return machine::Process::current().handles().size();
}

machine::Ticks nowMs() {
  return machine::Clock::now() / machine::kTicksPerMillisecond;
}

}  // namespace testkit

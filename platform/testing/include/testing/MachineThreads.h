// Threads and processes of the machine for tests: threads that signal or wait are started through the platform,
// never as host threads, so that virtual time sees them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "machine/Clock.h"
#include "machine/Process.h"
#include "machine/Thread.h"
#include "platform/WinTypes.h"

namespace testkit {

// The thread routine of startThread: runs and deletes the std::function<DWORD()> it is given.
DWORD runBody(LPVOID parameter);

// CreateThread in the calling process running body; null when creation fails.
HANDLE startThread(std::function<DWORD()> body, DWORD* threadId = nullptr);

// Waits for the end of a thread of startThread and closes its handle.
void joinThread(HANDLE thread);

// A machine thread of the default process; its exit code is what body returns.
std::shared_ptr<machine::Thread> startMachineThread(std::function<std::uint32_t()> body);

// Waits for the end of a machine thread (a test assertion: the wait must end signalled).
void join(machine::Thread& thread);

// Runs body in a new thread of process and waits until it has ended and let go of the process, as a client's call
// runs in its own thread.
void runIn(machine::Process& process, std::function<void()> body);
void runIn(const std::shared_ptr<machine::Process>& process, std::function<void()> body);

// A thread of a new process of the machine running body; wait for it with joinProcessThread.
std::shared_ptr<machine::Thread> startInOtherProcess(std::function<DWORD()> body);

// Waits for the thread's end and returns its exit code.
DWORD joinProcessThread(const std::shared_ptr<machine::Thread>& thread);

// Runs commandLine as a new machine process (CreateProcessA) and waits for its end; its exit code, or 0xFFFF when
// it cannot start.
DWORD runProcess(std::string commandLine);

// Open handles of the calling process.
std::size_t openHandles();

// Machine time in milliseconds.
machine::Ticks nowMs();

}  // namespace testkit

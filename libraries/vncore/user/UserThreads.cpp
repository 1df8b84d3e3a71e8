// User build: Win32 threads for VnThread.
#include "vncore/PlatformLayer.h"
#include "vncore/VnThread.h"
#include "win32/Handles.h"
#include "win32/Threads.h"

namespace Core {
namespace {

// Runs on the new thread; the result of threadStart, cut to 32 bits, becomes the thread's exit
// code.
DWORD threadEntry(LPVOID parameter) {
  return static_cast<DWORD>(VnThread::threadStart(static_cast<VnThread*>(parameter)));
}

}  // namespace

// The thread is not created suspended, so it may run before the handle and id are stored, and its
// code must not count on them.
bool PlatformLayer::startThread(VnThread* thread, HANDLE* handle, ThreadId* id) {
  DWORD threadId = 0;
  *handle = CreateThread(nullptr, 0, threadEntry, thread, 0, &threadId);
  *id = threadId;
  return *handle != nullptr;
}

void PlatformLayer::closeThreadHandle(HANDLE handle) {
  CloseHandle(handle);
}

bool PlatformLayer::threadClosesOwnHandle() {
  return true;
}

bool PlatformLayer::callsWait() {
  return true;
}

// Does not return, and ExitThread runs no destructors for objects still on the thread's stack.
void PlatformLayer::exitThread(LONG_PTR exitCode) {
  ExitThread(static_cast<DWORD>(exitCode));
}

ThreadId PlatformLayer::currentThreadId() {
  return GetCurrentThreadId();
}

void PlatformLayer::sleep(ULONG ms) {
  Sleep(ms);
}

void PlatformLayer::switchToThread() {
  SwitchToThread();
}

}  // namespace Core

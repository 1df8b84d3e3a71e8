/*
 * Starts a program and, when asked, holds the caller until it ends. runProcess owns the handles
 * that CreateProcessA returns and closes them before it returns. The wait is either a plain block
 * or pumpUntilEnded, which alternates between sleeping and emptying the thread's message queue;
 * the watcher is called on the same thread, before and after it.
 */
#include "ProcessRunner.h"

#include "vncore/Trace.h"
#include "win32/Errors.h"
#include "win32/Handles.h"
#include "win32/Messages.h"
#include "win32/Processes.h"
#include "win32/Synchronization.h"

namespace {

// Dispatches every message of the thread until the process ends; false when a WM_QUIT came first.
bool pumpUntilEnded(HANDLE process) {
  for (;;) {
    const DWORD woke = MsgWaitForMultipleObjects(1, &process, FALSE, INFINITE, QS_ALLINPUT);
    // Index 1, one past the single handle, means queued input; every other result ends the loop, a
    // failed wait included.
    if (woke != WAIT_OBJECT_0 + 1) {
      return true;
    }
    MSG message;
    // The queue is emptied before sleeping again, because messages already seen by a peek no
    // longer wake MsgWaitForMultipleObjects.
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
      if (message.message == WM_QUIT) {
        // The peek took WM_QUIT off the queue, so it is posted anew with its exit code.
        PostQuitMessage(static_cast<int>(message.wParam));
        return false;
      }
      TranslateMessage(&message);
      DispatchMessageA(&message);
    }
  }
}

}  // namespace

bool runProcess(const char* application, char* commandLine, bool wait, bool pump, StartedProcessWatcher* watcher) {
  if (application == nullptr && commandLine == nullptr) {
    return false;
  }
  STARTUPINFOA startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION started{};
  if (!CreateProcessA(application, commandLine, nullptr, nullptr, FALSE, CREATE_NEW_PROCESS_GROUP, nullptr, nullptr,
                      &startup, &started)) {
    Core::debugPrint("ERROR runProcess CreateProcessA failed (%u): %s\n", static_cast<unsigned>(GetLastError()),
                     commandLine != nullptr ? commandLine : application);
    return false;
  }
  if (started.hThread != nullptr) {
    CloseHandle(started.hThread);
  }
  if (started.hProcess == nullptr) {
    return true;
  }
  if (wait) {
    if (watcher != nullptr) {
      watcher->onStarted(started.dwProcessId);
    }
    if (!pump) {
      WaitForSingleObject(started.hProcess, INFINITE);
    } else if (!pumpUntilEnded(started.hProcess)) {
      Core::debugPrint("runProcess: the thread quits, process %u goes on\n",
                       static_cast<unsigned>(started.dwProcessId));
    }
    if (watcher != nullptr) {
      watcher->onEnded(started.dwProcessId);
    }
  }
  // Closing the handle does not end the process, which runs on when there was no wait.
  CloseHandle(started.hProcess);
  return true;
}

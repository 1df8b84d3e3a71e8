// Starting a program in a process of its own and waiting for its end on the caller's thread.
#pragma once

#include "platform/WinTypes.h"

// Told of the process that runProcess waits for, from its start until the wait has ended.
class StartedProcessWatcher {
 public:
  virtual void onStarted(DWORD processId) = 0;
  virtual void onEnded(DWORD processId) = 0;

 protected:
  ~StartedProcessWatcher() = default;
};

// Starts the program (application, else the command line's first word) in a new process group. With wait it returns
// once the process has ended; with pump the calling thread's messages are dispatched meanwhile, and a WM_QUIT ends
// the wait early (it is posted again for the caller's loop). False when neither is given or the start fails (logged).
bool runProcess(const char* application, char* commandLine, bool wait, bool pump,
                StartedProcessWatcher* watcher = nullptr);

// A client program's process on the machine: one thread of a new process runs the program's body; finish waits for
// that thread and for the process's rundown, which may end on another thread.
#pragma once

#include <functional>
#include <memory>

namespace machine {
class Process;
class Thread;
}  // namespace machine

namespace asiodemo {

class ClientProcess {
 public:
  ClientProcess() = default;
  ~ClientProcess();
  ClientProcess(const ClientProcess&) = delete;
  ClientProcess& operator=(const ClientProcess&) = delete;

  // False when the process's thread did not start.
  bool start(std::function<void()> body);
  // True when a started body has ended and its process has gone (false when there was none to wait for).
  bool finish();

 private:
  std::shared_ptr<machine::Process> mProcess;
  std::shared_ptr<machine::Thread> mThread;
};

}  // namespace asiodemo

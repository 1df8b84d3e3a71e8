// The command box of a soak host's thread: the soak's thread hands one command over and waits for it in machine
// time; the host's thread takes it between its turns, performs it and answers whether it succeeded. Command is an
// enum class with a none value.
#pragma once

#include <atomic>
#include <memory>

#include "MachineTime.h"
#include "machine/Process.h"
#include "machine/Thread.h"

namespace soak {

template <typename Command>
class HostCommands {
 public:
  // From the soak's thread.
  bool run(Command command) {
    mCommand = command;
    while (mCommand != Command::none) {
      sleepMs(1);
    }
    return mSucceeded;
  }

  // From the host's thread: performs the command waiting, if any, with perform(command) -> bool.
  template <typename Perform>
  void serve(Perform&& perform) {
    const Command command = mCommand;
    if (command != Command::none) {
      mSucceeded = perform(command);
      mCommand = Command::none;
    }
  }

 private:
  std::atomic<Command> mCommand{Command::none};
  std::atomic<bool> mSucceeded{false};
};

// Waits until the host's thread has ended and its process has gone (its rundown may finish on another thread).
inline void awaitHostEnd(std::shared_ptr<machine::Thread>& thread, const std::shared_ptr<machine::Process>& process) {
  machine::wait(*thread, machine::kNoDeadline);
  thread.reset();
  while (process.use_count() > 1) {
    sleepMs(1);
  }
}

}  // namespace soak

// Real-time precedence on the host. Windows runs some threads ahead of all others: the clock interrupt, the work
// done at DISPATCH_LEVEL (DPCs, USB completions), then threads of the real-time priorities 16 to 31, higher
// first. In real time the machine can give the same machine threads the host's SCHED_FIFO scheduling in that
// order, when the process may use it; every other thread keeps normal scheduling. It is off until a program asks
// for it, and virtual time never uses it (the machine's own schedule decides there).
#pragma once

#include <string>

namespace machine {

// Host FIFO priorities by standing; 0 is normal scheduling.
inline constexpr int kClockFifoPriority = 60;
inline constexpr int kDispatchFifoPriority = 50;
inline constexpr int kLowestRealTimeKernelPriority = 16;
// Kernel priority 16 .. 31 maps to 10 .. 25, below the dispatch standing; lower kernel priorities are normal.
int fifoPriorityOfKernelPriority(int kernelPriority);

struct PrecedenceOutcome {
  bool granted = false;
  std::string line;  // one line, without a newline: what the machine got, and why not when it did not
};

// Asks for real-time precedence (wanted) or turns it off; call it in real time, before the streaming starts.
// The clock takes its standing at once, machine threads at their next wake from a blocking wait.
PrecedenceOutcome requestHostPrecedence(bool wanted);
bool hostPrecedenceGranted();

}  // namespace machine

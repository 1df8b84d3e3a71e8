// A log line for a state that a real-time path meets on every pass: printed when the state begins, and the
// number of passes it lasted when it ends. Callable up to DISPATCH_LEVEL from several processors at once.
#pragma once

#include <atomic>

#include "platform/WinTypes.h"

class RepeatedLog {
 public:
  // The state of text holds on this pass: text is printed unless it was the last state noted.
  void note(const char* text);
  // No state holds: the last one, when it lasted more than one pass, is reported with its count.
  void clear();

 private:
  std::atomic<const char*> mpText{nullptr};
  std::atomic<LONG> mRepeats{0};
};

// Internal: the wake-up of one blocked machine thread. The thread clears it before it blocks and then awaits it;
// whoever satisfies its wait posts it. The sleeper polls briefly, yielding its processor, before it sleeps on the
// futex, so that a post soon after (a hand-off, the clock moving once the last thread blocks) costs no system call
// on the posting side and no sleep on the other; a post makes a system call only when the sleeper is on the futex.
#pragma once

#include <atomic>
#include <cstdint>

namespace machine {

class WakeSignal {
 public:
  void clear() { mState.store(kClear, std::memory_order_relaxed); }
  void post();
  // Returns once posted.
  void await();

 private:
  static constexpr std::uint32_t kClear = 0;
  static constexpr std::uint32_t kPosted = 1;
  static constexpr std::uint32_t kSleeping = 2;

  bool posted() const { return mState.load(std::memory_order_acquire) == kPosted; }

  std::atomic<std::uint32_t> mState{kClear};
};

}  // namespace machine

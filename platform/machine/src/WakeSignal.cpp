/*
 * Blocks the awaiting thread until a post, trying short pauses first, then yields, then a futex
 * sleep. The one state word tells post whether there is a sleeper, so a post that finds none makes
 * no system call.
 */
#include "machine/WakeSignal.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <thread>

namespace machine {

namespace {

// Yielding rather than spinning hands the processor to a thread that is about to post, on a busy host too.
constexpr int kPauses = 12;
constexpr int kYields = 16;

void relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

void futexWait(std::atomic<std::uint32_t>& word, std::uint32_t expected) {
  syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAIT_PRIVATE, expected, nullptr, nullptr, 0);
}

void futexWakeOne(std::atomic<std::uint32_t>& word) {
  syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

}  // namespace

void WakeSignal::post() {
  if (mState.exchange(kPosted, std::memory_order_acq_rel) == kSleeping) {
    futexWakeOne(mState);
  }
}

void WakeSignal::await() {
  for (int round = 0; round < kPauses; ++round) {
    if (posted()) {
      return;
    }
    relax();
  }
  for (int round = 0; round < kYields; ++round) {
    if (posted()) {
      return;
    }
    std::this_thread::yield();
  }
  std::uint32_t expected = kClear;
  if (!mState.compare_exchange_strong(expected, kSleeping, std::memory_order_acquire)) {
    return;  // posted meanwhile
  }
  // A futex wait can return without a post, for instance after a signal, so the word decides. If a
  // post has already replaced kSleeping, the kernel sees the mismatch and does not sleep.
  while (mState.load(std::memory_order_acquire) == kSleeping) {
    futexWait(mState, kSleeping);
  }
}

}  // namespace machine

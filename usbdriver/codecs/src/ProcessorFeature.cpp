#include "codecs/ProcessorFeature.h"

#include <csetjmp>
#include <csignal>

namespace {

// The faults a test instruction may raise; each stands for an exception the guard catches.
constexpr int kGuardedSignals[] = {SIGILL, SIGFPE, SIGSEGV, SIGBUS};
constexpr int kGuardedSignalCount = sizeof(kGuardedSignals) / sizeof(kGuardedSignals[0]);

// Where a fault inside the guard resumes, for the thread that runs the guard.
thread_local sigjmp_buf* tpResumeAfterFault = nullptr;

void onGuardedFault(int) {
  siglongjmp(*tpResumeAfterFault, 1);
}

// Clears MMX register 0 with itself, then empties the MMX state.
__attribute__((noinline)) void testMmx() {
  asm volatile("pxor %%mm0, %%mm0\n\temms" ::: "memory");
}

// Inserts the low word of a general register into word 1 of MMX register 0 (PINSRW), then empties
// the MMX state.
__attribute__((noinline)) void testSseInteger() {
  asm volatile("pinsrw $1, %0, %%mm0\n\temms" ::"r"(0) : "memory");
}

}  // namespace

ULONG runsWithoutException(void (*test)()) {
  struct sigaction guard {};
  guard.sa_handler = onGuardedFault;
  sigemptyset(&guard.sa_mask);
  struct sigaction previous[kGuardedSignalCount];
  for (int i = 0; i < kGuardedSignalCount; ++i) {
    sigaction(kGuardedSignals[i], &guard, &previous[i]);
  }
  sigjmp_buf resume;
  sigjmp_buf* const outer = tpResumeAfterFault;
  tpResumeAfterFault = &resume;
  volatile ULONG ran = 0;
  if (sigsetjmp(resume, 1) == 0) {
    test();
    ran = 1;
  }
  tpResumeAfterFault = outer;
  for (int i = 0; i < kGuardedSignalCount; ++i) {
    sigaction(kGuardedSignals[i], &previous[i], nullptr);
  }
  return ran;
}

ULONG isProcessorFeaturePresent(ULONG feature) {
  switch (feature) {
    case ProcessorFeature::kMmx:
      return runsWithoutException(testMmx);
    case ProcessorFeature::kSseInteger:
      return runsWithoutException(testSseInteger);
    default:
      return 0;
  }
}

/*
 * Routes SIGSEGV and SIGBUS through a short list of registered classifiers before the process's
 * earlier handlers see them. The handler decodes the signal into a Fault and asks the classifiers
 * in registration order; the first retry verdict returns, which runs the faulting instruction
 * again. Otherwise the signal is passed on. Registration is serialised by a mutex, while the
 * handler reads the slots through atomics and takes no lock.
 */
#include "machine/FaultHandler.h"

#include <signal.h>
#include <ucontext.h>

#include <array>
#include <atomic>
#include <mutex>

#include "machine/Fatal.h"

namespace machine {
namespace {

constexpr std::size_t kMaxClassifiers = 8;
// Bit 1 of the x86 page-fault error code: the access was a write.
constexpr unsigned long kWriteFault = 0x2;

// Filled from the front and not emptied again, so registration may stop at the first null slot.
std::array<std::atomic<FaultClassifier>, kMaxClassifiers> gClassifiers{};
struct sigaction gPrevious[2];

int slotOf(int signal) {
  return signal == SIGSEGV ? 0 : 1;
}

Fault faultOf(const siginfo_t* info, const void* context) {
  // On other architectures the fault keeps these defaults: a read with no instruction address.
  Fault fault{info->si_addr, false, nullptr};
#if defined(__x86_64__)
  const auto* machine = &static_cast<const ucontext_t*>(context)->uc_mcontext;
  fault.write = (static_cast<unsigned long>(machine->gregs[REG_ERR]) & kWriteFault) != 0;
  fault.instruction = reinterpret_cast<const void*>(machine->gregs[REG_RIP]);
#elif defined(__i386__)
  const auto* machine = &static_cast<const ucontext_t*>(context)->uc_mcontext;
  fault.write = (static_cast<unsigned long>(machine->gregs[REG_ERR]) & kWriteFault) != 0;
  fault.instruction = reinterpret_cast<const void*>(machine->gregs[REG_EIP]);
#else
  (void)context;
#endif
  return fault;
}

// Hands the fault to the handler before ours; with none, restores the default action so that the faulting
// instruction, run again on return, ends the process as it would have without us.
void passOn(int signal, siginfo_t* info, void* context) {
  const struct sigaction& previous = gPrevious[slotOf(signal)];
  // SA_SIGINFO tells which of the two handler forms the earlier action uses.
  if ((previous.sa_flags & SA_SIGINFO) != 0 && previous.sa_sigaction != nullptr) {
    previous.sa_sigaction(signal, info, context);
    return;
  }
  if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN && previous.sa_handler != nullptr) {
    previous.sa_handler(signal);
    return;
  }
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  sigaction(signal, &fallback, nullptr);
}

void onFault(int signal, siginfo_t* info, void* context) {
  const Fault fault = faultOf(info, context);
  for (const auto& slot : gClassifiers) {
    const FaultClassifier classifier = slot.load(std::memory_order_acquire);
    if (classifier != nullptr && classifier(fault) == FaultVerdict::retry) {
      return;
    }
  }
  passOn(signal, info, context);
}

void install() {
  struct sigaction action {};
  action.sa_sigaction = onFault;
  // SA_ONSTACK runs the handler on the thread's alternate stack where it has one, so a fault from
  // an exhausted stack can still be handled.
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  if (sigaction(SIGSEGV, &action, &gPrevious[0]) != 0 || sigaction(SIGBUS, &action, &gPrevious[1]) != 0) {
    fatal("the host refuses the machine's page-fault handler");
  }
}

}  // namespace

void addFaultClassifier(FaultClassifier classifier) {
  static std::once_flag installed;
  static std::mutex lock;
  std::lock_guard guard(lock);
  for (auto& slot : gClassifiers) {
    const FaultClassifier present = slot.load();
    // Registering a classifier again changes nothing and uses no slot.
    if (present == classifier) {
      return;
    }
    if (present == nullptr) {
      slot.store(classifier, std::memory_order_release);
      std::call_once(installed, install);
      return;
    }
  }
  fatal("more page-fault classifiers than the machine holds");
}

}  // namespace machine

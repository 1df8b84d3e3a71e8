#include "ThreadState.h"

#include <mutex>
#include <unordered_set>

#include "PagedPoolPaging.h"
#include "UserPageRule.h"
#include "machine/Thread.h"
#include "nt/BugCheck.h"
#include "nt/IrqlRules.h"
#include "nt/RuleBugCheck.h"

namespace nt::detail {

namespace {

struct Tokens {
  std::mutex lock;
  std::unordered_set<ULONG_PTR> known;
};

Tokens& tokens() {
  static auto* const shared = new Tokens;
  return *shared;
}

// A thread's state with its token registered. The token stays registered after the thread ends (a later thread
// may get the same storage), so that the state needs no destructor and kernel calls made while the thread's other
// thread-local objects are destroyed still find it.
// Set once the thread's state is registered; a plain pointer needs no construction, so a signal handler may read it.
// Initial-exec: a segment-relative read, no lookup through the shared library's TLS on every kernel call.
thread_local __attribute__((tls_model("initial-exec"))) ThreadState* registeredState = nullptr;

struct RegisteredState {
  ThreadState state;
  RegisteredState() {
    std::lock_guard guard(tokens().lock);
    tokens().known.insert(reinterpret_cast<ULONG_PTR>(&state));
    registeredState = &state;
  }
};

ThreadState& registerThreadState() {
  thread_local RegisteredState registered;
  return registered.state;
}

}  // namespace

ThreadState& threadState() {
  ThreadState* const state = registeredState;
  return state != nullptr ? *state : registerThreadState();
}

const ThreadState* existingThreadState() {
  return registeredState;
}

bool isThreadToken(ULONG_PTR value) {
  std::lock_guard guard(tokens().lock);
  return tokens().known.count(value) != 0;
}

ULONG_PTR threadToken() {
  return reinterpret_cast<ULONG_PTR>(&threadState());
}

std::string irqlName(KIRQL irql) {
  switch (irql) {
    case PASSIVE_LEVEL:
      return "PASSIVE_LEVEL";
    case APC_LEVEL:
      return "APC_LEVEL";
    case DISPATCH_LEVEL:
      return "DISPATCH_LEVEL";
    default:
      return "IRQL " + std::to_string(irql);
  }
}

void raiseIrql(KIRQL newIrql, PKIRQL oldIrql, const char* service, const void* caller) {
  verifyNoWaitPromised(service, caller);
  ThreadState& state = threadState();
  if (newIrql > DISPATCH_LEVEL) {
    bugCheck(DRIVER_VERIFIER_DETECTED_VIOLATION,
             "raising to " + irqlName(newIrql) + ", above DISPATCH_LEVEL, the highest level of this machine", service,
             caller, state.irql, newIrql);
  }
  if (newIrql < state.irql) {
    bugCheck(IRQL_NOT_GREATER_OR_EQUAL,
             "raising IRQL to a lower level: from " + irqlName(state.irql) + " to " + irqlName(newIrql), service,
             caller, state.irql, newIrql);
  }
  *oldIrql = state.irql;
  const KIRQL before = state.irql;
  state.irql = newIrql;
  if (newIrql >= DISPATCH_LEVEL) {
    enterKernelCode();
    if (before < DISPATCH_LEVEL) {
      pageOutPagedPool();
      machine::Thread::setCurrentAtDispatchLevel(true);
    }
  }
}

void lowerIrql(KIRQL newIrql, const char* service, const void* caller) {
  verifyNoWaitPromised(service, caller);
  ThreadState& state = threadState();
  if (newIrql > state.irql) {
    bugCheck(IRQL_NOT_LESS_OR_EQUAL,
             "lowering IRQL to a higher level: from " + irqlName(state.irql) + " to " + irqlName(newIrql), service,
             caller, newIrql, state.irql);
  }
  if (newIrql < DISPATCH_LEVEL && state.spinLocksHeld > 0) {
    bugCheck(DRIVER_VERIFIER_DETECTED_VIOLATION,
             "lowering IRQL to " + irqlName(newIrql) + " while holding " + std::to_string(state.spinLocksHeld) +
                 " spin lock(s)",
             service, caller, newIrql, state.spinLocksHeld);
  }
  if (newIrql < state.routineIrql) {
    bugCheck(DRIVER_VERIFIER_DETECTED_VIOLATION,
             "lowering IRQL to " + irqlName(newIrql) + ", below the " + irqlName(state.routineIrql) +
                 " that the routine of driver " + driverName(state.driver) + " was entered at",
             service, caller, newIrql, state.routineIrql);
  }
  const KIRQL old = state.irql;
  state.irql = newIrql;
  if (newIrql < DISPATCH_LEVEL && old >= DISPATCH_LEVEL) {
    machine::Thread::setCurrentAtDispatchLevel(false);
  }
}

}  // namespace nt::detail

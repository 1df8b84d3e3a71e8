/*
 * Attaches the calling thread to another process and undoes it, in strictly nested order. The
 * caller's KAPC_STATE records form a per-thread stack linked through Outer, with tInnermost at its
 * top. Each record must therefore stay valid and unmoved until its own detach.
 */
#include "nt/ProcessAttach.h"

#include <string>

#include "machine/Process.h"
#include "machine/Thread.h"
#include "nt/BugCheck.h"
#include "nt/KernelRules.h"
#include "nt/RuleBugCheck.h"

namespace {

// The innermost attach of the calling thread, or null.
thread_local KAPC_STATE* tInnermost = nullptr;

}  // namespace

VOID KeStackAttachProcess(PRKPROCESS Process, PRKAPC_STATE ApcState) {
  const void* caller = __builtin_return_address(0);
  const char* service = "KeStackAttachProcess";
  nt::requireIrqlAtMost(DISPATCH_LEVEL, service, caller);
  if (Process == nullptr || ApcState == nullptr) {
    nt::bugCheck(DRIVER_VERIFIER_DETECTED_VIOLATION, std::string(service) + " with a null process or record", service,
                 caller, reinterpret_cast<ULONG_PTR>(Process), reinterpret_cast<ULONG_PTR>(ApcState));
  }
  auto* process = reinterpret_cast<machine::Process*>(Process);
  ApcState->Process = Process;
  ApcState->PreviousProcess = machine::Process::attachCurrentThread(*process);
  // Links the record to the previous top: after attaches A and B, B.Outer is A, so B must be
  // detached before A.
  ApcState->Outer = tInnermost;
  ApcState->Thread = &machine::Thread::current();
  tInnermost = ApcState;
}

VOID KeUnstackDetachProcess(PRKAPC_STATE ApcState) {
  const void* caller = __builtin_return_address(0);
  const char* service = "KeUnstackDetachProcess";
  nt::requireIrqlAtMost(DISPATCH_LEVEL, service, caller);
  // A null record is refused separately because tInnermost is also null when nothing is attached.
  if (ApcState == nullptr || ApcState != tInnermost) {
    nt::bugCheck(INVALID_PROCESS_DETACH_ATTEMPT,
                 "detaching with a record that is not the calling thread's innermost attach", service, caller,
                 reinterpret_cast<ULONG_PTR>(ApcState), reinterpret_cast<ULONG_PTR>(tInnermost));
  }
  // Outer has to be read before the record is cleared below.
  tInnermost = ApcState->Outer;
  machine::Process::detachCurrentThread(static_cast<machine::Process*>(ApcState->PreviousProcess));
  *ApcState = {};
}

/*
 * Turns touches of sealed user pages and of unmapped views into reports. enterKernelCode installs
 * the callbacks once and then seals the pages; runsKernelCode tells whether the touching thread is
 * under the rule. reportTouch ends in a bug check, while reportUnmappedView does so only for
 * kernel code and ends user code in machine::fatal.
 */
#include "UserPageRule.h"

#include <cstdio>
#include <mutex>
#include <string>

#include "ThreadState.h"
#include "machine/Fatal.h"
#include "machine/Process.h"
#include "machine/UnmappedViews.h"
#include "machine/UserPageSeal.h"
#include "nt/BugCheck.h"
#include "nt/RuleBugCheck.h"

namespace nt::detail {
namespace {

// Runs in the fault handler: a thread that never used its kernel state runs user code at PASSIVE_LEVEL.
bool runsKernelCode() {
  const ThreadState* state = existingThreadState();
  // The IRQL counts by itself: a thread at DISPATCH_LEVEL is kernel code even when its driver is
  // still DriverId::kernel.
  return state != nullptr && (state->driver != DriverId::kernel || state->irql >= DISPATCH_LEVEL);
}

[[noreturn]] void reportTouch(const machine::UserPageTouch& touch) {
  machine::Process& process = machine::Process::current();
  // Decides the wording and the last bug check parameter: 0 for the thread's own process, 1 for
  // another.
  const bool own = touch.space == &process.addressSpace();
  char address[32];
  std::snprintf(address, sizeof address, "%p", touch.address);
  const std::string whose = own ? " (the thread's own process)"
                                : " (another process; the thread runs in process " + std::to_string(process.id()) + ")";
  bugCheck(DRIVER_VERIFIER_DETECTED_VIOLATION,
           std::string("kernel code ") + (touch.write ? "writing" : "reading") + " the user address " + address +
               " of " + *touch.owner + whose + " directly at " + irqlName(threadState().irql) +
               "; kernel code reaches user memory only through guarded copies and locked MDLs mapped into system "
               "space",
           "user page guard", touch.instruction, reinterpret_cast<ULONG_PTR>(touch.address), touch.write ? 1 : 0,
           own ? 0 : 1);
}

[[noreturn]] void reportUnmappedView(const machine::UnmappedViewTouch& touch) {
  char address[32];
  std::snprintf(address, sizeof address, "%p", touch.address);
  // This callback gets touches by user code as well, so it has to tell the two apart itself.
  if (!runsKernelCode()) {
    machine::fatal("access violation of user code in process " + std::to_string(machine::Process::current().id()) +
                   ": " + (touch.write ? "writing " : "reading ") + address + " in a view of " + touch.owner +
                   " that was unmapped");
  }
  bugCheck(PAGE_FAULT_IN_NONPAGED_AREA,
           std::string(touch.write ? "writing " : "reading ") + address + " in a view of " + touch.owner +
               " that was unmapped",
           "unmapped view", touch.instruction, reinterpret_cast<ULONG_PTR>(touch.address), touch.write ? 1 : 0);
}

}  // namespace

void enterKernelCode() {
  static std::once_flag enforced;
  // Concurrent first callers wait here until both callbacks are installed, so none of them seals
  // the pages before a touch can be reported.
  std::call_once(enforced, [] {
    machine::enforceUserPageSeal(runsKernelCode, reportTouch);
    machine::reportUnmappedViews(reportUnmappedView);
  });
  // Outside the call_once, as every entry into kernel code has to seal, not just the first.
  machine::sealUserPages();
}

}  // namespace nt::detail

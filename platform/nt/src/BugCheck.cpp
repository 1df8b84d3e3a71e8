/*
 * Ends the program with a readable report when a driver breaks a kernel rule or asks for a bug
 * check itself. KeBugCheckEx and nt::bugCheck both lead to nt::bugCheckAgainst: the first supplies
 * its own return address, the second turns that address into the driver to blame. bugCheckAgainst
 * builds the whole message from the code, the caller's symbol and the state of the current thread,
 * writes it to stderr and aborts, so control does not come back to whoever reported the violation.
 */
#include "nt/BugCheck.h"

#include <cxxabi.h>
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ThreadState.h"
#include "nt/DriverContext.h"
#include "nt/RuleBugCheck.h"

namespace {

// A code without a case here still gets a usable line: the report shows the generic name next to
// the number itself.
const char* bugCheckName(ULONG code) {
  switch (code) {
    case INVALID_PROCESS_ATTACH_ATTEMPT:
      return "INVALID_PROCESS_ATTACH_ATTEMPT";
    case INVALID_PROCESS_DETACH_ATTEMPT:
      return "INVALID_PROCESS_DETACH_ATTEMPT";
    case IRQL_NOT_GREATER_OR_EQUAL:
      return "IRQL_NOT_GREATER_OR_EQUAL";
    case IRQL_NOT_LESS_OR_EQUAL:
      return "IRQL_NOT_LESS_OR_EQUAL";
    case MAXIMUM_WAIT_OBJECTS_EXCEEDED:
      return "MAXIMUM_WAIT_OBJECTS_EXCEEDED";
    case SPIN_LOCK_ALREADY_OWNED:
      return "SPIN_LOCK_ALREADY_OWNED";
    case SPIN_LOCK_NOT_OWNED:
      return "SPIN_LOCK_NOT_OWNED";
    case THREAD_NOT_MUTEX_OWNER:
      return "THREAD_NOT_MUTEX_OWNER";
    case REFERENCE_BY_POINTER:
      return "REFERENCE_BY_POINTER";
    case KMODE_EXCEPTION_NOT_HANDLED:
      return "KMODE_EXCEPTION_NOT_HANDLED";
    case NO_MORE_IRP_STACK_LOCATIONS:
      return "NO_MORE_IRP_STACK_LOCATIONS";
    case MULTIPLE_IRP_COMPLETE_REQUESTS:
      return "MULTIPLE_IRP_COMPLETE_REQUESTS";
    case CANCEL_STATE_IN_COMPLETED_IRP:
      return "CANCEL_STATE_IN_COMPLETED_IRP";
    case INVALID_KERNEL_HANDLE:
      return "INVALID_KERNEL_HANDLE";
    case BAD_POOL_CALLER:
      return "BAD_POOL_CALLER";
    case DRIVER_VERIFIER_DETECTED_VIOLATION:
      return "DRIVER_VERIFIER_DETECTED_VIOLATION";
    case TIMER_OR_DPC_INVALID:
      return "TIMER_OR_DPC_INVALID";
    case DRIVER_VERIFIER_IOMANAGER_VIOLATION:
      return "DRIVER_VERIFIER_IOMANAGER_VIOLATION";
    case DRIVER_UNLOADED_WITHOUT_CANCELLING_PENDING_OPERATIONS:
      return "DRIVER_UNLOADED_WITHOUT_CANCELLING_PENDING_OPERATIONS";
    case PAGE_FAULT_IN_NONPAGED_AREA:
      return "PAGE_FAULT_IN_NONPAGED_AREA";
    case SPECIAL_POOL_DETECTED_MEMORY_CORRUPTION:
      return "SPECIAL_POOL_DETECTED_MEMORY_CORRUPTION";
    case DRIVER_PAGE_FAULT_IN_FREED_SPECIAL_POOL:
      return "DRIVER_PAGE_FAULT_IN_FREED_SPECIAL_POOL";
    case DRIVER_PAGE_FAULT_BEYOND_END_OF_ALLOCATION:
      return "DRIVER_PAGE_FAULT_BEYOND_END_OF_ALLOCATION";
    default:
      return "DRIVER_BUG_CHECK";
  }
}

// The buffer holds "0x", two digits for each byte and the terminator: 2 + 16 + 1 = 19 characters
// where ULONG_PTR has 8 bytes. Leading zeros are not printed, so 0 becomes "0x0".
std::string hex(ULONG_PTR value) {
  char text[2 + 2 * sizeof(ULONG_PTR) + 1];
  std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
  return text;
}

// "symbol+0x1c (image+0x51c)", as far as the dynamic symbols tell.
std::string describeCaller(const void* caller) {
  // A null caller is allowed and only costs the report its location.
  if (caller == nullptr) {
    return "unknown";
  }
  const auto address = reinterpret_cast<ULONG_PTR>(caller);
  Dl_info info{};
  // dladdr returns 0 when no loaded image contains the address; the bare number is all that can be
  // told then.
  if (dladdr(caller, &info) == 0) {
    return hex(address);
  }
  std::string text;
  if (info.dli_sname != nullptr) {
    int status = 0;
    char* demangled = abi::__cxa_demangle(info.dli_sname, nullptr, nullptr, &status);
    // Demangling fails for plain C names such as KeBugCheckEx, and the name is then used as it
    // stands. The demangled text is malloc memory, so it is copied into text before the free; free
    // accepts the null of a failed call.
    text = status == 0 && demangled != nullptr ? demangled : info.dli_sname;
    std::free(demangled);
    text += "+" + hex(address - reinterpret_cast<ULONG_PTR>(info.dli_saddr)) + " ";
  }
  const char* image = info.dli_fname != nullptr ? info.dli_fname : "?";
  const char* slash = std::strrchr(image, '/');
  // Only the file name of the image is kept: "/opt/lib/sample.so" loaded at 0x1000 with a caller
  // at 0x151c gives "(sample.so+0x51c)".
  text += "(" + std::string(slash != nullptr ? slash + 1 : image) + "+" +
          hex(address - reinterpret_cast<ULONG_PTR>(info.dli_fbase)) + ")";
  return text;
}

}  // namespace

void KeBugCheckEx(ULONG bugCheckCode, ULONG_PTR parameter1, ULONG_PTR parameter2, ULONG_PTR parameter3,
                  ULONG_PTR parameter4) {
  // The return address has to be taken in this function: one level deeper it would point here and
  // not into the driver that called.
  nt::bugCheck(bugCheckCode, "the driver called KeBugCheckEx", "KeBugCheckEx", __builtin_return_address(0), parameter1,
               parameter2, parameter3, parameter4);
}

namespace nt {

void bugCheck(ULONG code, std::string_view rule, const char* service, const void* caller, ULONG_PTR parameter1,
              ULONG_PTR parameter2, ULONG_PTR parameter3, ULONG_PTR parameter4) {
  // The driver is found from the calling address. Code that already knows whom to blame calls
  // bugCheckAgainst directly.
  bugCheckAgainst(attributeCall(caller), code, rule, service, caller, parameter1, parameter2, parameter3, parameter4);
}

void bugCheckAgainst(DriverId driver, ULONG code, std::string_view rule, const char* service, const void* caller,
                     ULONG_PTR parameter1, ULONG_PTR parameter2, ULONG_PTR parameter3, ULONG_PTR parameter4) {
  const detail::ThreadState& state = detail::threadState();
  char codeText[16];
  std::snprintf(codeText, sizeof codeText, "0x%08X", static_cast<unsigned>(code));
  // The message is put together in full before anything is written, so it goes out in a single
  // fputs.
  std::string message = "\n*** BUG CHECK " + std::string(codeText) + " " + bugCheckName(code) + "\n";
  message += "    rule: " + std::string(rule) + "\n";
  message += "    service: " + std::string(service != nullptr ? service : "?") + "\n";
  message += "    caller: " + describeCaller(caller) + "\n";
  message += "    driver: " + driverName(driver) + "\n";
  message += "    thread: " + detail::irqlName(state.irql) + ", " + std::to_string(state.spinLocksHeld) +
             " spin lock(s) held\n";
  message += "    parameters: " + hex(parameter1) + " " + hex(parameter2) + " " + hex(parameter3) + " " +
             hex(parameter4) + "\n";
  std::fputs(message.c_str(), stderr);
  // abort need not flush open streams, so the report is flushed before it.
  std::fflush(stderr);
  std::abort();
}

}  // namespace nt

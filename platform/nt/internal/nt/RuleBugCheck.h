// The bug check that kernel services raise when a caller breaks one of their rules, as a driver verifier would.
#pragma once

#include <string_view>

#include "nt/BugCheck.h"
#include "nt/DriverContext.h"
#include "platform/WinTypes.h"

namespace nt {

// Writes the bug check to standard error and aborts the process. The message carries the code and its name,
// the rule, the service that found the fault, its caller (the return address, as symbol and image), the driver
// the call is attributed to, the thread's IRQL and spin-lock count, and the four parameters.
// Services pass __builtin_return_address(0) as caller.
[[noreturn]] void bugCheck(ULONG code, std::string_view rule, const char* service, const void* caller,
                           ULONG_PTR parameter1 = 0, ULONG_PTR parameter2 = 0, ULONG_PTR parameter3 = 0,
                           ULONG_PTR parameter4 = 0);

// The same, naming driver as the driver at fault: for a rule that the code of another driver than the caller's
// broke (the routine that returned, the driver that left an object behind).
[[noreturn]] void bugCheckAgainst(DriverId driver, ULONG code, std::string_view rule, const char* service,
                                  const void* caller, ULONG_PTR parameter1 = 0, ULONG_PTR parameter2 = 0,
                                  ULONG_PTR parameter3 = 0, ULONG_PTR parameter4 = 0);

}  // namespace nt

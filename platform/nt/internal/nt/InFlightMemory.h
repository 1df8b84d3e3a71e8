// Internal: memory that a device or the bus still uses for a driver (an in-flight URB, its transfer buffer).
// Freeing pool that holds any of it is a bug check.
#pragma once

#include <string>

#include "nt/DriverContext.h"
#include "platform/WinTypes.h"

namespace nt::detail {

// Marks [begin, begin + bytes) in use for owner until forgetInFlight(user); what names it ("an in-flight URB").
void noteInFlight(const void* user, const void* begin, SIZE_T bytes, const char* what, DriverId owner);
void forgetInFlight(const void* user);

// Bug check DRIVER_VERIFIER_DETECTED_VIOLATION when any memory in use lies in [block, block + bytes).
void verifyNothingInFlightIn(const void* block, SIZE_T bytes, const char* service, const void* caller);

}  // namespace nt::detail

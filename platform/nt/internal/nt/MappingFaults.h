// Fault injection into the memory manager's mappings.
#pragma once

#include "platform/WinTypes.h"

namespace nt {

// Fault injection for tests: the next count mappings (system or user, on any thread) fail.
void failNextMappings(ULONG count);

}  // namespace nt

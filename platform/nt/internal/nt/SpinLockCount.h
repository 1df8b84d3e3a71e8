// The spin locks a thread holds, which the kernel's rule checks ask for.
#pragma once

#include "platform/WinTypes.h"

namespace nt {

// The number of spin locks the calling thread holds now.
ULONG spinLocksHeld();

}  // namespace nt

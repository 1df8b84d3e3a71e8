// The machine thread that runs DPCs.
#pragma once

#include "machine/Thread.h"

namespace nt {

// The thread that runs DPCs (started with the first DPC that is initialised).
machine::Thread& dpcThread();

}  // namespace nt

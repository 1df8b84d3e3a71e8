// Machine time for the soak's threads, in milliseconds.
#pragma once

#include "machine/Clock.h"
#include "machine/Wait.h"
#include "platform/WinTypes.h"

namespace soak {

inline LONGLONG nowMs() {
  return machine::Clock::now() / machine::kTicksPerMillisecond;
}

inline void sleepMs(LONGLONG ms) {
  machine::sleepUntil(machine::Clock::now() + ms * machine::kTicksPerMillisecond);
}

}  // namespace soak

// The faults the soak's generator commits on a device of the soak machine: stalled, late, errored, cancelled, short
// and babbling transfers planned on the bus, short, babbling and empty packets and seconds of silence committed by
// the device, and allocation failures of pool (and with it MDLs) and of mappings at whatever comes next.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "SoakMachine.h"

namespace soak {

inline constexpr std::uint32_t kSoakFaultKinds = 12;

// Commits fault kind (below kSoakFaultKinds) on device; what it did.
std::string injectSoakFault(SoakMachine& machine, std::size_t device, std::uint32_t kind);

}  // namespace soak

// The interface class clients look tarvusb's devices up by.
#pragma once

#include "nt/Guid.h"

namespace systest {

inline constexpr GUID kTarvikInterfaceClass = {
    0x7a3c52e1, 0x4b6d, 0x4f20, {0x9c, 0x1e, 0x5d, 0x83, 0x26, 0xa7, 0x40, 0xb9}};

}  // namespace systest

// The byte the I/O manager fills fresh system buffers with, so that a driver reading what nobody wrote is seen.
#pragma once

#include "platform/WinTypes.h"

namespace nt {

inline constexpr UCHAR kSystemBufferFill = 0xCD;

}  // namespace nt

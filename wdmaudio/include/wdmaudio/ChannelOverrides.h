// Devices whose audio child is configured with channel counts of its own.
#pragma once

#include <cstdint>

// Replaces the input and output channel words (1 and 2) of words when vendor and product name such a device.
void applyChannelOverrides(std::uint32_t vendorId, std::uint32_t productId, std::uint32_t* words);

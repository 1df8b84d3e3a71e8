// Internal: the one sequence of process and thread ids (multiples of 4, from 4, never reused).
#pragma once

#include <cstdint>

namespace machine {

std::uint32_t nextClientId();

}  // namespace machine

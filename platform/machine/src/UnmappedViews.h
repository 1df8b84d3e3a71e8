// Internal: the retired ranges of unmapped views (machine/UnmappedViews.h).
#pragma once

#include <cstddef>
#include <string>

#include "machine/UnmappedViews.h"

namespace machine {

// Takes over the host range of an unmapped view: its pages go, the addresses stay reserved for a while.
void retireView(void* base, std::size_t bytes, const std::string& owner);

}  // namespace machine

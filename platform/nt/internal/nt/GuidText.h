// The text form of a GUID, as device interface paths spell it.
#pragma once

#include <string>

#include "nt/Guid.h"

namespace nt {

// "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}" in lower case, as device interface paths spell it.
std::u16string guidText(const GUID& guid);

}  // namespace nt

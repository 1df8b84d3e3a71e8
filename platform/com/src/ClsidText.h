// Internal: the text form of a class identifier, as the class keys name it.
#pragma once

#include <string>

#include "com/ComTypes.h"

namespace com {

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" in capitals.
std::string clsidText(REFCLSID clsid);

}  // namespace com

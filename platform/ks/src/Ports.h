// The port class's ports, each with one reference; null when memory runs out.
#pragma once

#include <new>

#include "PortBase.h"

namespace ks {

PPORT newPortTopology();
PPORT newPortWaveCyclic();
PPORT newPortDMus();

}  // namespace ks

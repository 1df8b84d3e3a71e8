// Which devices restart by being chosen again, as the driver's own start does it, rather than by reopening their
// stream file.
#pragma once

#include "devices/DeviceIdentity.h"

// The Trellis-compatible devices and one device of the maker's own.
bool restartsThroughReselection(const DeviceIdentity& identity);

// Module-internal steps of VnCore::init and Core::term.
#pragma once

namespace Core {

// Reads the counter frequency once for the module.
void initClock();
// Pops and runs the term callbacks, newest first, until none is left.
void runTermCallbacks();

}  // namespace Core

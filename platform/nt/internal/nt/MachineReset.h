// Between runs that each load and unload drivers (fuzz inputs): the machine's kernel state back to how it started.
#pragma once

namespace nt {

// Lets the queued DPCs run, then forgets every driver (ids start again at 1) with its pool counts and the freed
// blocks remembered for double-free checks, empties the registry and the log. Call on a thread outside every
// driver scope, with every driver unloaded: pool that a driver still holds is a bug check, as at unload.
void resetMachine();

}  // namespace nt

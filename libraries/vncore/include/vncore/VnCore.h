// The module lifecycle: VnCore::init when the module is loaded, Core::term when it is unloaded, each from the
// loader's thread while no other thread of the module runs.
#pragma once

namespace VnCore {

// Sets up the clock, the 1 ms timer resolution, the random seed, the threads, the global mutex and the Unicode
// table count (user build), then runs the pending initialisers of key 0. A second call only logs
// "VnCore::init already initialised".
void init(const char* name);

}  // namespace VnCore

namespace Core {

using TermCallback = void (*)(void* userData);

// Runs the term callbacks newest first (callbacks added meanwhile run too), closes the global mutex and ends the
// timer resolution. Without init (or a second time) it only logs.
void term();
// Any thread, lock-free. False for a null callback or when the node cannot be allocated.
bool addTermCallback(TermCallback callback, void* userData);

bool isInitialised();
// The name given to VnCore::init; null before.
const char* moduleName();

// The module's global mutex: waits without time-out, and releases it.
void lockGlobal();
void unlockGlobal();

}  // namespace Core

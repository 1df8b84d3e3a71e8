// The module's thread-local slot (user build): it holds the calling thread's VnThread.
#pragma once

namespace Core {

// Allocates the slot; false when the platform has no index left.
bool tlsAlloc();
// The calling thread's value, null without a slot.
void* tlsGet();
bool tlsSet(void* value);
// Frees the slot when one is allocated.
void tlsFree();

}  // namespace Core

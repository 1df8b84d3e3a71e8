// Deleting a registry key with all its subkeys, by absolute path, at PASSIVE_LEVEL.
#pragma once

#include "nt/RtlString.h"

inline constexpr int kKeyTreeDepthLimit = 16;  // levels below the given key that are deleted

// Deletes the key and its subkeys, deepest first; a key that cannot be opened is left alone, a subkey whose path
// does not fit 1023 characters or that lies beyond the depth limit is skipped (its parent then stays too).
void deleteRegistryKeyTree(PCWSTR keyPath);

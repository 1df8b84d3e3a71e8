// Internal: one entry of an RtlQueryRegistryValues table, read from a key (the rules of nt/RtlRegistry.h).
#pragma once

#include "machine/Registry.h"
#include "nt/RtlRegistry.h"

namespace nt::detail {

// key may be null: a missing optional key, read as a key without values. caller is the driver's call, to which a
// string buffer allocated for a DIRECT entry is attributed.
NTSTATUS queryTableEntry(const machine::RegistryKey* key, const RTL_QUERY_REGISTRY_TABLE& entry, PVOID context,
                         const void* caller);

}  // namespace nt::detail

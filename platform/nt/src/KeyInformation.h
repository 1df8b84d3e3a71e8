// Internal: the variable-length records of the key and value information services, written into a caller's
// buffer as far as it goes (the status rules of nt/ZwRegistry.h).
#pragma once

#include <string_view>

#include "machine/Registry.h"
#include "nt/ZwRegistry.h"

namespace nt::detail {

// buffer may be null only with length 0.
NTSTATUS writeValueInformation(const machine::RegistryValue& value, KEY_VALUE_INFORMATION_CLASS informationClass,
                               PVOID buffer, ULONG length, PULONG resultLength);
NTSTATUS writeKeyInformation(std::u16string_view name, KEY_INFORMATION_CLASS informationClass, PVOID buffer,
                             ULONG length, PULONG resultLength);

}  // namespace nt::detail

// Internal: names and paths that registry callers pass, read within their bounds.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "machine/Registry.h"
#include "nt/NtStatus.h"
#include "nt/RtlString.h"

namespace nt::detail {

// The longest terminated text a registry service reads: a UNICODE_STRING's capacity.
inline constexpr std::size_t kLongestName = 32766;

// The text of a counted name; none for a null string, an odd length, a length above the maximum or a null buffer
// with a length.
std::optional<std::u16string> readCountedName(PCUNICODE_STRING name);
// The text before the terminator; none for a null text or one without a terminator in its first kLongestName
// units.
std::optional<std::u16string> readTerminatedName(PCWSTR text);

// "\" followed by names separated by single backslashes, as the machine's tree takes them.
bool isWellFormedPath(std::u16string_view path);

NTSTATUS statusOf(machine::RegistryStatus status);

}  // namespace nt::detail

// Internal: a driver's service key, "\REGISTRY\Machine\System\CurrentControlSet\Services\<name>", as setup
// writes it and the loader reads it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/WinTypes.h"

namespace pnp {

inline constexpr ULONG SERVICE_KERNEL_DRIVER = 0x00000001;
inline constexpr ULONG SERVICE_BOOT_START = 0;
inline constexpr ULONG SERVICE_SYSTEM_START = 1;
inline constexpr ULONG SERVICE_AUTO_START = 2;
inline constexpr ULONG SERVICE_DEMAND_START = 3;

// The longest image path a service key may hold, in characters.
inline constexpr std::size_t kMaximumImagePath = 1023;

std::u16string serviceKeyPath(std::string_view service);

// Creates or rewrites the key with Type (kernel driver), Start and ImagePath (REG_EXPAND_SZ).
void installService(std::string_view service, std::string_view imagePath, ULONG startType = SERVICE_DEMAND_START);

// The ImagePath of the service; none when the key or the value is missing, is not a string, or is longer than
// kMaximumImagePath or not plain ASCII.
std::optional<std::string> serviceImagePath(std::string_view service);

}  // namespace pnp

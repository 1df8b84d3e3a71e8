/*
 * Parses a raw configuration descriptor into its interface alternates, each with the endpoints
 * that follow it, and looks one up by number and alternate. A bad header gives nullopt, while
 * damage further on ends the walk and keeps what was read so far.
 */
#include "hardware/ConfigurationLayout.h"

#include <cstring>

namespace hardware {

std::optional<ConfigurationLayout> ConfigurationLayout::read(std::span<const BYTE> bytes) {
  if (bytes.size() < sizeof(USB_CONFIGURATION_DESCRIPTOR) || bytes[0] < sizeof(USB_CONFIGURATION_DESCRIPTOR) ||
      bytes[1] != USB_CONFIGURATION_DESCRIPTOR_TYPE) {
    return std::nullopt;
  }
  ConfigurationLayout layout;
  layout.mValue = bytes[5];
  for (SIZE_T at = 0; bytes.size() - at >= 2;) {
    const UCHAR length = bytes[at];
    // A length below 2 could stall the walk, and one past the end would read outside the span.
    if (length < 2 || length > bytes.size() - at) {
      break;
    }
    const UCHAR type = bytes[at + 1];
    if (type == USB_INTERFACE_DESCRIPTOR_TYPE && length >= sizeof(USB_INTERFACE_DESCRIPTOR)) {
      layout.mInterfaces.push_back({bytes[at + 2], bytes[at + 3], bytes[at + 5], bytes[at + 6], bytes[at + 7], {}});
    } else if (type == USB_ENDPOINT_DESCRIPTOR_TYPE && length >= sizeof(USB_ENDPOINT_DESCRIPTOR) &&
               !layout.mInterfaces.empty()) {
      USB_ENDPOINT_DESCRIPTOR endpoint;
      // Copies the standard part, so a longer audio endpoint descriptor loses its extra bytes;
      // memcpy also avoids an unaligned access.
      std::memcpy(&endpoint, &bytes[at], sizeof endpoint);
      layout.mInterfaces.back().endpoints.push_back(endpoint);
    }
    at += length;
  }
  return layout;
}

// The pointer refers into this layout and must not outlive it.
const InterfaceLayout* ConfigurationLayout::find(UCHAR number, UCHAR alternate) const {
  for (const InterfaceLayout& candidate : mInterfaces) {
    if (candidate.number == number && candidate.alternate == alternate) {
      return &candidate;
    }
  }
  return nullptr;
}

}  // namespace hardware

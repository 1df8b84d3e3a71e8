/*
 * Turns a PnP minor code into its name. The names sit in a compile-time table indexed by the code
 * itself, two codes past its end are answered separately, and the rest get a trace line and a
 * fixed text. The result points to static storage, so the caller must not free it.
 */
#include <array>
#include <cstddef>

#include "kernel/KePnpCodeText.h"
#include "vncore/Trace.h"

namespace {

constexpr std::size_t kPaddedLength = 36;

struct PnpName {
  // The extra character stays zero, so a name padded to the full 36 is still terminated.
  std::array<char, kPaddedLength + 1> text{};
  bool known = false;
};

// The name followed by blanks up to kPaddedLength characters.
template <std::size_t N>
constexpr PnpName padded(const char (&name)[N]) {
  static_assert(N - 1 <= kPaddedLength);
  PnpName result;
  for (std::size_t i = 0; i < kPaddedLength; ++i) {
    result.text[i] = i < N - 1 ? name[i] : ' ';
  }
  result.known = true;
  return result;
}

// Position is the mapping, so an entry can't be moved or dropped. Code 0x0E has no name: its empty
// entry holds the place, and known = false sends the lookup on to the trace line. The last entry
// is 0x17.
constexpr PnpName kNames[] = {
    padded("IRP_MN_START_DEVICE"),
    padded("IRP_MN_QUERY_REMOVE_DEVICE"),
    padded("IRP_MN_REMOVE_DEVICE"),
    padded("IRP_MN_CANCEL_REMOVE_DEVICE"),
    padded("IRP_MN_STOP_DEVICE"),
    padded("IRP_MN_QUERY_STOP_DEVICE"),
    padded("IRP_MN_CANCEL_STOP_DEVICE"),
    padded("IRP_MN_QUERY_DEVICE_RELATIONS"),
    padded("IRP_MN_QUERY_INTERFACE"),
    padded("IRP_MN_QUERY_CAPABILITIES"),
    padded("IRP_MN_QUERY_RESOURCES"),
    padded("IRP_MN_QUERY_RESOURCE_REQUIREMENTS"),
    padded("IRP_MN_QUERY_DEVICE_TEXT"),
    padded("IRP_MN_FILTER_RESOURCE_REQUIREMENTS"),
    PnpName{},
    padded("IRP_MN_READ_CONFIG"),
    padded("IRP_MN_WRITE_CONFIG"),
    padded("IRP_MN_EJECT"),
    padded("IRP_MN_SET_LOCK"),
    padded("IRP_MN_QUERY_ID"),
    padded("IRP_MN_QUERY_PNP_DEVICE_STATE"),
    padded("IRP_MN_QUERY_BUS_INFORMATION"),
    padded("IRP_MN_DEVICE_USAGE_NOTIFICATION"),
    padded("IRP_MN_SURPRISE_REMOVAL"),
};

constexpr ULONG kLegacyBusInformation = 0x18;
constexpr ULONG kDeviceEnumerated = 0x19;

}  // namespace

const char* keGetPnpCodeText(ULONG minorCode) {
  if (minorCode < std::size(kNames) && kNames[minorCode].known) {
    return kNames[minorCode].text.data();
  }
  if (minorCode == kLegacyBusInformation) {
    return "IRP_MN_QUERY_LEGACY_BUS_INFORMATION(0x18) ";
  }
  if (minorCode == kDeviceEnumerated) {
    return "IRP_MN_DEVICE_ENUMERATED";
  }
  Core::debugPrint("%s unknown pnp code 0x%08X (%d)", "keGetPnpCodeText", minorCode, static_cast<int>(minorCode));
  return "Unknown PNP Code";
}

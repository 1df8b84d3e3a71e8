// The device families the simulated catalogue offers, and the identity each family's model reports.
// The identities are the hardware's own copy of one known device per family (its name in the driver's
// device table beside it); a test holds the copy against the driver's table and family lists.
#pragma once

#include <iterator>
#include <string_view>

#include "platform/WinTypes.h"

namespace hardware {

enum class FamilyKey {
  classCompliant,      // audio class 1: control with feature and selector units, MIDI streaming, HID status
  classCompliant2,     // audio class 2 with its clock source
  spanholt1,           // two configurations, headered isochronous packets
  spanholt2,           // interrupt streaming with 32 + 28 x channels packets
  kastro,              // two configurations, alternates 1 to 12
  bulkPlatform,        // bulk streaming, keep-alive and ZV pipe pairs
  interruptStreaming,  // isochronous out, interrupt in, ZV pipe pair
  zelm20,              // isochronous alternates 1 and 2, interrupt alternates 3 to 8
  zelm192,             // vendor interfaces 1 and 2 with alternates 1 and 2
};

struct FamilyIdentity {
  FamilyKey key;
  std::string_view device;  // the device's name (key, label or list-only name) in the driver's table
  USHORT idVendor;
  USHORT idProduct;
  USHORT bcdDevice;
};

// Release numbers that the Spanholt generations must report to stream.
inline constexpr USHORT kSpanholt1Release = 0x0003;
inline constexpr USHORT kSpanholt2Release = 0x0001;

// One row per key, in the order of the enumeration.
inline constexpr FamilyIdentity kFamilyIdentities[] = {
    {FamilyKey::classCompliant, "M5", 0xF026, 0x1020, 0x0100},
    {FamilyKey::classCompliant2, "U1", 0xF013, 0x1001, 0x0100},
    {FamilyKey::spanholt1, "VostrelSpanholt1A", 0xF005, 0x1001, kSpanholt1Release},
    {FamilyKey::spanholt2, "VostrelSpanholt2A", 0xF005, 0x1004, kSpanholt2Release},
    // Wellmark, product id 0 / series 5 / all rates (1) / model K1 (selector 1).
    {FamilyKey::kastro, "", 0xF006, 0x0511, 0x0100},
    {FamilyKey::bulkPlatform, "B2", 0xF001, 0x1001, 0x0100},
    {FamilyKey::interruptStreaming, "TQ455", 0xF002, 0x100A, 0x0100},
    {FamilyKey::zelm20, "V18", 0xF001, 0x1012, 0x0100},
    {FamilyKey::zelm192, "D13", 0xF001, 0x1010, 0x0100},
};

constexpr const FamilyIdentity& familyIdentity(FamilyKey key) {
  return kFamilyIdentities[static_cast<SIZE_T>(key)];
}

static_assert(
    [] {
      for (SIZE_T i = 0; i < std::size(kFamilyIdentities); ++i) {
        if (static_cast<SIZE_T>(kFamilyIdentities[i].key) != i) {
          return false;
        }
      }
      return true;
    }(),
    "family identities out of order");

}  // namespace hardware

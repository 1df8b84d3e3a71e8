// The vendors of the known devices and the USB vendor ids that stand for them. The ids are our own,
// from 0xF000 to 0xFFFE, so that no real device matches one.
#pragma once

#include <cstdint>

enum class Vendor : std::uint8_t {
  Varnel,  // the maker
  Tolva,   // the TQ4XX family
  Pikard,
  Solberg,
  Vostrel,  // the Spanholt family
  Wellmark,
  // Further firms, each named after one of its devices.
  OtherX01,
  OtherX02,
  OtherX03,  // X03, X04, X05
  OtherX06,
  OtherX07,  // X07, X09, X41
  OtherX08,
  OtherX10,  // X10, X11, X12
  OtherX13,
  OtherX14,
  OtherX15,  // X15 and the mixer devices M16, M17, M19
  OtherX19,  // X19, X20
  OtherX21,
  OtherX22,  // X22 to X25
  OtherX26,  // X26 to X29
  OtherX30,  // X30 to X33
  OtherX34,
  OtherX35,  // X35, X36, X37
  OtherX52,
  OtherX53,
  OtherX54,  // every product of this vendor is X54
  OtherD8,   // D8, D9
  OtherD19,
  OtherTrellisA,
  OtherTrellisC,
  OtherTrellisD,
  OtherRegularMidi,
  OtherM10b,
  OtherM11,      // M11, M22, M23, M24
  OtherM27,      // M27, M28
  OtherStavorn,  // Stavorn, Lirra, Brelund
  OtherPexor,    // Pexor, M26
  Assorted,      // devices whose vendor no rule relates to another device
};

inline constexpr std::uint16_t kFirstVendorId = 0xF001;

constexpr std::uint16_t vendorId(Vendor vendor) {
  return static_cast<std::uint16_t>(kFirstVendorId + static_cast<std::uint16_t>(vendor));
}

// One of the six vendors that the family lists count by name.
constexpr bool isNamedVendor(Vendor vendor) {
  return vendor <= Vendor::Wellmark;
}

// The device table: the vendor and product ids behind every device that a device key, a device label
// or a family list names. One row per vendor and product pair. The device keys (V01, T01, P01, S01,
// W01, X01, ...) and the device labels (B1, D1, U1, X1, TQ481, ModelA, M1, ...) are two separate sets of
// names: where both name one device its row carries both, and a name that means different devices in
// the two sets (X10) stays apart. Devices that only fill a family list carry a list-only name. The ids
// are our own; the checks in DeviceTableChecks.cpp hold them to the rules of the keys and lists.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string_view>

#include "devices/DeviceIdentity.h"
#include "devices/KnownDevice.h"
#include "devices/Vendor.h"

struct DeviceEntry {
  std::string_view key;           // device key, or empty
  std::string_view labels;        // device labels separated by one blank, or empty
  std::string_view listOnlyName;  // our own name when neither a key nor a label names the device
  Vendor vendor;
  std::uint16_t idProduct;
  bool allProducts;  // the row stands for every product of its vendor

  constexpr std::uint16_t idVendor() const { return vendorId(vendor); }
  constexpr bool matches(std::uint16_t vendorIdValue, std::uint16_t product) const {
    return vendorIdValue == idVendor() && (allProducts || product == idProduct);
  }
};

namespace DeviceTableRows {

constexpr DeviceEntry keyed(std::string_view key, std::string_view labels, Vendor vendor, std::uint16_t product) {
  return {key, labels, {}, vendor, product, false};
}
constexpr DeviceEntry labelled(std::string_view labels, Vendor vendor, std::uint16_t product) {
  return {{}, labels, {}, vendor, product, false};
}
constexpr DeviceEntry listOnly(std::string_view name, Vendor vendor, std::uint16_t product) {
  return {{}, {}, name, vendor, product, false};
}
// product is the id that identityOf gives for the row.
constexpr DeviceEntry allProductsOf(std::string_view key, Vendor vendor, std::uint16_t product) {
  return {key, {}, {}, vendor, product, true};
}

inline constexpr DeviceEntry kRows[] = {
    // clang-format off
    // The maker (VARNEL).
    keyed("V01", "B2", Vendor::Varnel, 0x1001),
    keyed("V02", "B4", Vendor::Varnel, 0x1002),
    keyed("V03", "B6", Vendor::Varnel, 0x1003),
    keyed("V04", "B13 MiraboM52", Vendor::Varnel, 0x1004),  // MIRABO m52
    keyed("V05", "B3", Vendor::Varnel, 0x1005),
    keyed("V06", "B16", Vendor::Varnel, 0x1006),  // ORVISTA KELDA 2D
    keyed("V07", "B17", Vendor::Varnel, 0x1007),  // ORVISTA KELDA 4D
    keyed("V08", "B18", Vendor::Varnel, 0x1008),  // ORVISTA KELDA DX
    keyed("V09", "B19", Vendor::Varnel, 0x1009),
    keyed("V10", "B22", Vendor::Varnel, 0x100A),  // HL2
    keyed("V11", "B23", Vendor::Varnel, 0x100B),
    keyed("V12", "B5", Vendor::Varnel, 0x100C),
    keyed("V13", "B15", Vendor::Varnel, 0x100D),
    keyed("V14", "X10", Vendor::Varnel, 0x100E),  // one product, two releases: 0x0200 is the Zelm 192 member
    keyed("V15", "X9", Vendor::Varnel, 0x100F),  // two codec chips
    keyed("V16", "D13", Vendor::Varnel, 0x1010),
    keyed("V17", "D14", Vendor::Varnel, 0x1011),
    keyed("V18", "", Vendor::Varnel, 0x1012),
    keyed("V19", "", Vendor::Varnel, 0x1013),  // 4 in / 4 out at 32 bits, no family
    keyed("V20", "D16", Vendor::Varnel, 0x1014),
    keyed("V21", "", Vendor::Varnel, 0x1015),
    keyed("V22", "", Vendor::Varnel, 0x1016),
    keyed("V23", "", Vendor::Varnel, 0x1017),
    keyed("V24", "", Vendor::Varnel, 0x1018),
    keyed("V25", "", Vendor::Varnel, 0x1019),
    keyed("V26", "D11", Vendor::Varnel, 0x101A),
    keyed("V27", "D12", Vendor::Varnel, 0x101B),
    keyed("V28", "D10", Vendor::Varnel, 0x101C),
    keyed("V29", "Ambrel", Vendor::Varnel, 0x101D),
    keyed("V30", "D17", Vendor::Varnel, 0x101E),
    keyed("V71", "", Vendor::Varnel, 0x101F),  // tessen
    labelled("D15", Vendor::Varnel, 0x1020),
    labelled("M2", Vendor::Varnel, 0x1021),
    labelled("M3a", Vendor::Varnel, 0x1022),
    labelled("M3b", Vendor::Varnel, 0x1023),
    labelled("M3c", Vendor::Varnel, 0x1024),
    labelled("M3d", Vendor::Varnel, 0x1025),
    labelled("M4", Vendor::Varnel, 0x1026),

    // TOLVA: the TQ4XX family.
    keyed("T01", "TQ4710", Vendor::Tolva, 0x1001),
    keyed("T02", "TQ4720", Vendor::Tolva, 0x1002),
    keyed("T03", "ModelE", Vendor::Tolva, 0x1003),
    keyed("T04", "TQ460", Vendor::Tolva, 0x1004),
    keyed("T05", "TQ4730", Vendor::Tolva, 0x1005),
    keyed("T06", "ModelC", Vendor::Tolva, 0x1006),
    keyed("T07", "ModelA", Vendor::Tolva, 0x1007),
    keyed("T08", "ModelD", Vendor::Tolva, 0x1008),
    keyed("T09", "ModelB", Vendor::Tolva, 0x1009),
    keyed("T10", "TQ455", Vendor::Tolva, 0x100A),
    labelled("TQ472", Vendor::Tolva, 0x100B),
    labelled("TQ481", Vendor::Tolva, 0x100C),
    labelled("TQ4900", Vendor::Tolva, 0x100D),
    labelled("TQ4950", Vendor::Tolva, 0x100E),

    // PIKARD.
    keyed("P01", "B14", Vendor::Pikard, 0x1001),
    keyed("P02", "", Vendor::Pikard, 0x1002),
    keyed("P03", "", Vendor::Pikard, 0x1003),
    keyed("P04", "", Vendor::Pikard, 0x1004),
    keyed("P05", "", Vendor::Pikard, 0x1005),
    keyed("P06", "", Vendor::Pikard, 0x1006),
    keyed("P07", "", Vendor::Pikard, 0x1007),
    keyed("P08", "Qpath6", Vendor::Pikard, 0x1008),
    keyed("P09", "", Vendor::Pikard, 0x1009),
    keyed("P10", "", Vendor::Pikard, 0x100A),
    keyed("P11", "", Vendor::Pikard, 0x100B),
    keyed("P12", "", Vendor::Pikard, 0x100C),
    keyed("P13", "", Vendor::Pikard, 0x100D),
    keyed("P14", "", Vendor::Pikard, 0x100E),
    keyed("P15", "", Vendor::Pikard, 0x100F),
    keyed("P16", "", Vendor::Pikard, 0x1010),
    keyed("P17", "", Vendor::Pikard, 0x1011),
    listOnly("Zelm210PikardA", Vendor::Pikard, 0x1012),
    listOnly("Zelm210PikardB", Vendor::Pikard, 0x1013),
    listOnly("Zelm210PikardC", Vendor::Pikard, 0x1014),
    listOnly("Zelm210PikardD", Vendor::Pikard, 0x1015),
    listOnly("Zelm210PikardE", Vendor::Pikard, 0x1016),

    // SOLBERG.
    keyed("S01", "B7", Vendor::Solberg, 0x1001),
    keyed("S02", "B8", Vendor::Solberg, 0x1002),
    keyed("S03", "B9", Vendor::Solberg, 0x1003),
    keyed("S04", "B10", Vendor::Solberg, 0x1004),
    keyed("S05", "B11", Vendor::Solberg, 0x1005),
    keyed("S06", "B12", Vendor::Solberg, 0x1006),
    keyed("S07", "", Vendor::Solberg, 0x1007),
    keyed("S51", "Tramb60 M3e", Vendor::Solberg, 0x1008),  // VENTIRO TRAMB60
    labelled("M1a", Vendor::Solberg, 0x1009),
    labelled("M1b", Vendor::Solberg, 0x100A),
    labelled("M3f", Vendor::Solberg, 0x100B),
    labelled("M3g", Vendor::Solberg, 0x100C),
    labelled("M3h", Vendor::Solberg, 0x100D),
    labelled("M3i", Vendor::Solberg, 0x100E),

    // VOSTREL: the Spanholt generations.
    listOnly("VostrelSpanholt1A", Vendor::Vostrel, 0x1001),
    listOnly("VostrelSpanholt1B", Vendor::Vostrel, 0x1002),
    listOnly("VostrelSpanholt1C", Vendor::Vostrel, 0x1003),
    listOnly("VostrelSpanholt2A", Vendor::Vostrel, 0x1004),
    listOnly("VostrelSpanholt2B", Vendor::Vostrel, 0x1005),
    listOnly("VostrelSpanholt2C", Vendor::Vostrel, 0x1006),
    listOnly("VostrelSpanholt2D", Vendor::Vostrel, 0x1007),
    listOnly("VostrelSpanholt2E", Vendor::Vostrel, 0x1008),
    listOnly("VostrelSpanholt2F", Vendor::Vostrel, 0x1009),
    listOnly("VostrelSpanholt2G", Vendor::Vostrel, 0x100A),

    // Wellmark; its Kastro recorders are decoded from the product id (KastroModel.h).
    keyed("W01", "", Vendor::Wellmark, 0x1001),  // the recorder with rate codes
    keyed("W02", "W1", Vendor::Wellmark, 0x1002),  // not a Kastro recorder

    // Further firms.
    keyed("X01", "B20", Vendor::OtherX01, 0x1001),
    keyed("X02", "B21", Vendor::OtherX02, 0x1001),
    keyed("X03", "B24", Vendor::OtherX03, 0x1001),
    keyed("X04", "B25", Vendor::OtherX03, 0x1002),
    keyed("X05", "B1 X2", Vendor::OtherX03, 0x1003),
    keyed("X06", "X7", Vendor::OtherX06, 0x1001),
    keyed("X07", "X5", Vendor::OtherX07, 0x1001),
    keyed("X08", "X6", Vendor::OtherX08, 0x1001),
    keyed("X09", "X4", Vendor::OtherX07, 0x1002),
    keyed("X10", "X3c", Vendor::OtherX10, 0x1001),
    keyed("X11", "X3a", Vendor::OtherX10, 0x1002),
    keyed("X12", "X3b", Vendor::OtherX10, 0x1003),
    keyed("X13", "D2 Kovo M15", Vendor::OtherX13, 0x1001),
    keyed("X14", "D3", Vendor::OtherX14, 0x1001),
    keyed("X15", "X1 M18", Vendor::OtherX15, 0x1001),
    keyed("X16", "", Vendor::Assorted, 0x1001),
    keyed("X17", "", Vendor::Assorted, 0x1002),
    keyed("X18", "", Vendor::Assorted, 0x1003),
    keyed("X19", "D6", Vendor::OtherX19, 0x1001),
    keyed("X20", "D7", Vendor::OtherX19, 0x1002),
    keyed("X21", "D1", Vendor::OtherX21, 0x1001),
    keyed("X22", "U1", Vendor::OtherX22, 0x1001),
    keyed("X23", "U2", Vendor::OtherX22, 0x1002),
    keyed("X24", "U3", Vendor::OtherX22, 0x1003),
    keyed("X25", "U4", Vendor::OtherX22, 0x1004),
    keyed("X26", "U5", Vendor::OtherX26, 0x1001),
    keyed("X27", "U6", Vendor::OtherX26, 0x1002),
    keyed("X28", "U7", Vendor::OtherX26, 0x1003),
    keyed("X29", "U8", Vendor::OtherX26, 0x1004),
    keyed("X30", "U9", Vendor::OtherX30, 0x1001),
    keyed("X31", "U10", Vendor::OtherX30, 0x1002),
    keyed("X32", "U11", Vendor::OtherX30, 0x1003),
    keyed("X33", "U12", Vendor::OtherX30, 0x1004),
    keyed("X34", "U0", Vendor::OtherX34, 0x1001),
    keyed("X35", "T1", Vendor::OtherX35, 0x1001),
    keyed("X36", "T2", Vendor::OtherX35, 0x1002),
    keyed("X37", "T3", Vendor::OtherX35, 0x1003),
    keyed("X38", "", Vendor::Assorted, 0x1004),
    keyed("X39", "", Vendor::Assorted, 0x1005),
    keyed("X40", "", Vendor::Assorted, 0x1006),
    keyed("X41", "", Vendor::OtherX07, 0x1003),
    keyed("X42", "", Vendor::Assorted, 0x1007),
    keyed("X43", "", Vendor::Assorted, 0x1008),
    keyed("X44", "", Vendor::Assorted, 0x1009),
    keyed("X51", "", Vendor::Assorted, 0x100A),
    keyed("X52", "", Vendor::OtherX52, 0x1001),
    keyed("X53", "", Vendor::OtherX53, 0x1001),
    allProductsOf("X54", Vendor::OtherX54, 0x1001),  // every product of its vendor
    keyed("X55", "", Vendor::Assorted, 0x100B),
    keyed("X56", "", Vendor::Assorted, 0x100C),
    keyed("X57", "", Vendor::Assorted, 0x100D),
    keyed("X58", "", Vendor::Assorted, 0x100E),
    keyed("X59", "", Vendor::Assorted, 0x100F),
    keyed("X60", "", Vendor::Assorted, 0x1010),
    keyed("X61", "", Vendor::Assorted, 0x1011),
    keyed("X62", "", Vendor::Assorted, 0x1012),
    keyed("X63", "", Vendor::Assorted, 0x1013),
    keyed("X64", "", Vendor::Assorted, 0x1014),
    keyed("X65", "", Vendor::Assorted, 0x1015),
    keyed("X66", "", Vendor::Assorted, 0x1016),
    keyed("X67", "", Vendor::Assorted, 0x1017),
    keyed("X68", "", Vendor::Assorted, 0x1018),
    keyed("X69", "", Vendor::Assorted, 0x1019),
    keyed("X70", "", Vendor::Assorted, 0x101A),
    keyed("X71", "", Vendor::Assorted, 0x101B),
    keyed("X72", "", Vendor::Assorted, 0x101C),
    keyed("X73", "", Vendor::Assorted, 0x101D),  // tessen
    keyed("X74", "", Vendor::Assorted, 0x101E),
    labelled("D8", Vendor::OtherD8, 0x1001),
    labelled("D9", Vendor::OtherD8, 0x1002),
    labelled("D19", Vendor::OtherD19, 0x1001),
    labelled("X8", Vendor::Assorted, 0x101F),
    listOnly("TrellisOtherA", Vendor::OtherTrellisA, 0x1001),
    listOnly("TrellisOtherB", Vendor::OtherTrellisA, 0x1002),
    listOnly("TrellisOtherC", Vendor::OtherTrellisC, 0x1001),
    listOnly("TrellisOtherD", Vendor::OtherTrellisD, 0x1001),
    listOnly("RegularMidiA", Vendor::OtherRegularMidi, 0x1001),
    listOnly("RegularMidiB", Vendor::OtherRegularMidi, 0x1002),
    listOnly("RegularMidiC", Vendor::OtherRegularMidi, 0x1003),
    listOnly("RegularMidiD", Vendor::OtherRegularMidi, 0x1004),
    listOnly("RegularMidiE", Vendor::OtherRegularMidi, 0x1005),
    labelled("M5", Vendor::Assorted, 0x1020),
    labelled("M6", Vendor::Assorted, 0x1021),
    labelled("M7", Vendor::Assorted, 0x1022),
    labelled("M9", Vendor::Assorted, 0x1023),
    labelled("M10a", Vendor::Assorted, 0x1024),
    labelled("M13", Vendor::Assorted, 0x1025),
    labelled("M14c", Vendor::Assorted, 0x1026),
    labelled("M20", Vendor::Assorted, 0x1027),
    labelled("M21", Vendor::Assorted, 0x1028),
    labelled("M25", Vendor::Assorted, 0x1029),
    labelled("Lorrel", Vendor::Assorted, 0x102A),
    labelled("Merrow", Vendor::Assorted, 0x102B),
    labelled("M8 SableNook", Vendor::Assorted, 0x102C),
    labelled("M10b", Vendor::OtherM10b, 0x1001),
    labelled("M11", Vendor::OtherM11, 0x1001),
    labelled("M22", Vendor::OtherM11, 0x1002),
    labelled("M23", Vendor::OtherM11, 0x1003),
    labelled("M24", Vendor::OtherM11, 0x1004),
    labelled("M12 Stavorn", Vendor::OtherStavorn, 0x1001),
    labelled("M14a Lirra", Vendor::OtherStavorn, 0x1002),
    labelled("Brelund", Vendor::OtherStavorn, 0x1003),
    labelled("M14b Pexor", Vendor::OtherPexor, 0x1001),
    labelled("M26", Vendor::OtherPexor, 0x1002),
    labelled("M16", Vendor::OtherX15, 0x1002),
    labelled("M17", Vendor::OtherX15, 0x1003),
    labelled("M19", Vendor::OtherX15, 0x1004),
    labelled("M27", Vendor::OtherM27, 0x1001),
    labelled("M28", Vendor::OtherM27, 0x1002),
    // clang-format on
};

}  // namespace DeviceTableRows

inline constexpr auto& kDeviceTable = DeviceTableRows::kRows;

inline constexpr std::size_t kDeviceCount = std::size(kDeviceTable);

constexpr const DeviceEntry& entryOf(KnownDevice device) {
  return kDeviceTable[device.index];
}

// The identity that the device reports with the given release number.
constexpr DeviceIdentity identityOf(KnownDevice device, std::uint16_t bcdDevice = 0x0100) {
  const DeviceEntry& entry = entryOf(device);
  return DeviceIdentity(entry.idVendor(), entry.idProduct, bcdDevice);
}

namespace DeviceTableLookup {

// True when word is one of the blank-separated words of text.
constexpr bool hasWord(std::string_view text, std::string_view word) {
  while (!text.empty()) {
    const std::size_t end = text.find(' ');
    if (text.substr(0, end) == word) {
      return true;
    }
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
  }
  return false;
}

// The one row that names the device; a name on no row or on several rows does not compile.
template <typename Names>
consteval KnownDevice uniqueRow(std::string_view name, Names namesOf) {
  std::size_t found = kDeviceCount;
  for (std::size_t i = 0; i < kDeviceCount; ++i) {
    if (hasWord(namesOf(kDeviceTable[i]), name)) {
      if (found != kDeviceCount) {
        throw "device name on several rows";
      }
      found = i;
    }
  }
  if (found == kDeviceCount) {
    throw "device name on no row";
  }
  return KnownDevice{static_cast<std::uint16_t>(found)};
}

}  // namespace DeviceTableLookup

consteval KnownDevice deviceWithKey(std::string_view key) {
  return DeviceTableLookup::uniqueRow(key, [](const DeviceEntry& entry) { return entry.key; });
}
consteval KnownDevice deviceWithLabel(std::string_view label) {
  return DeviceTableLookup::uniqueRow(label, [](const DeviceEntry& entry) { return entry.labels; });
}
consteval KnownDevice listOnlyDevice(std::string_view name) {
  return DeviceTableLookup::uniqueRow(name, [](const DeviceEntry& entry) { return entry.listOnlyName; });
}

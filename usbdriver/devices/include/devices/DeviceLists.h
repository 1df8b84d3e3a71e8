// The family lists: fixed sets of known devices, the data behind the family tests of DeviceIdentity.
// The order of a list does not matter, except that the bulk platform list runs B1 to B25.
#pragma once

#include <cstdint>
#include <span>

#include "devices/DeviceIdentity.h"
#include "devices/DeviceNames.h"
#include "devices/DeviceTable.h"

// One list entry: a known device, and the release it must report when the entry names one.
struct ListMember {
  KnownDevice device;
  std::uint16_t bcdDevice = kAnyRelease;

  friend constexpr bool operator==(const ListMember&, const ListMember&) = default;

  constexpr bool matches(const DeviceIdentity& identity) const {
    return entryOf(device).matches(identity.idVendor, identity.idProduct) &&
           (bcdDevice == kAnyRelease || bcdDevice == identity.bcdDevice);
  }
};

using DeviceList = std::span<const ListMember>;

constexpr bool isListed(DeviceList list, const DeviceIdentity& identity) {
  for (const ListMember& member : list) {
    if (member.matches(identity)) {
      return true;
    }
  }
  return false;
}

namespace DeviceLists {

// Lists name their members by key or label, whichever the family's rules use. X10 is both a key and a
// label of two different devices, so it is always written with its namespace.
using namespace DeviceKeys;
using namespace DeviceLabels;
using namespace ListOnlyDevices;

// The release that the gated Zelm 192 entry (the label X10) requires; at another release that product
// is another device.
inline constexpr std::uint16_t kGatedRelease = 0x0200;

// clang-format off
inline constexpr ListMember kSpanholt1[] = {{VostrelSpanholt1A}, {VostrelSpanholt1B}, {VostrelSpanholt1C}};

inline constexpr ListMember kSpanholt2[] = {
    {VostrelSpanholt2A}, {VostrelSpanholt2B}, {VostrelSpanholt2C}, {VostrelSpanholt2D},
    {VostrelSpanholt2E}, {VostrelSpanholt2F}, {VostrelSpanholt2G}};

inline constexpr ListMember kZelm20[] = {
    {V18}, {D16}, {V21}, {V22}, {V25},
    {P02}, {P03}, {P04}, {P05}, {P06}, {P07}, {Qpath6}, {P09}, {P10}, {P11}, {P12}, {P13}, {P14}};

inline constexpr ListMember kZelm210[] = {
    {V23}, {Zelm210PikardA}, {Zelm210PikardB}, {Zelm210PikardC}, {Zelm210PikardD}, {Zelm210PikardE}};

inline constexpr ListMember kZelmStereo[] = {{V24}, {P15}, {P16}, {P17}};

inline constexpr ListMember kZelm192[] = {
    {DeviceLabels::X10, kGatedRelease}, {D10}, {D11}, {D12}, {D13}, {D14}, {D15}, {D17}, {Ambrel}, {B15},
    {TQ472}, {TQ481}, {TQ4900}, {TQ4950},
    {D6}, {D7}, {D8}, {D9}};

// In the order of the labels B1 to B25.
inline constexpr ListMember kBulkPlatform[] = {
    {B1},  {B2},  {B3},  {B4},  {B5},  {B6},  {B7},  {B8},  {B9},  {B10}, {B11}, {B12}, {B13},
    {B14}, {B15}, {B16}, {B17}, {B18}, {B19}, {B20}, {B21}, {B22}, {B23}, {B24}, {B25}};

inline constexpr ListMember kInterruptStreaming[] = {
    {TQ455}, {TQ460}, {TQ4710}, {TQ4720}, {TQ4730}, {ModelB}, {ModelC}, {ModelE},
    {X9},
    {X3a}, {X3b}, {X3c}, {X4}, {X5}, {X6}, {X7}, {D19}};

inline constexpr ListMember kTrellisBase[] = {
    // The bulk platform list.
    {B1},  {B2},  {B3},  {B4},  {B5},  {B6},  {B7},  {B8},  {B9},  {B10}, {B11}, {B12}, {B13},
    {B14}, {B15}, {B16}, {B17}, {B18}, {B19}, {B20}, {B21}, {B22}, {B23}, {B24}, {B25},
    // The Zelm 192 list but B15.
    {DeviceLabels::X10, kGatedRelease}, {D10}, {D11}, {D12}, {D13}, {D14}, {D15}, {D17}, {Ambrel},
    {TQ472}, {TQ481}, {TQ4900}, {TQ4950},
    {D6}, {D7}, {D8}, {D9},
    // The interrupt-streaming list.
    {TQ455}, {TQ460}, {TQ4710}, {TQ4720}, {TQ4730}, {ModelB}, {ModelC}, {ModelE},
    {X9},
    {X3a}, {X3b}, {X3c}, {X4}, {X5}, {X6}, {X7}, {D19},
    // Further devices of the older platform.
    {ModelA}, {ModelD},
    {X41}, {TrellisOtherA}, {TrellisOtherB}, {TrellisOtherC}, {TrellisOtherD}};

inline constexpr ListMember kHasZvInterface[] = {
    {B1},  {B2},  {B3},  {B4},  {B6},  {B7},  {B8},  {B9},  {B10}, {B11}, {B12}, {B13}, {B16},
    {B17}, {B18}, {B19}, {B20}, {B21}, {B22}, {B24}, {B25},
    {X9},
    {TQ455}, {TQ460}, {TQ4710}, {TQ4720}, {TQ4730}, {ModelA}, {ModelB}, {ModelE},
    {X3a}, {X3b}, {X3c}, {X4}, {X5}, {X6}, {X7}, {D19}, {X41}};

// P07 stands twice.
inline constexpr ListMember kUsesZvRegularMidi[] = {
    {VostrelSpanholt1A}, {VostrelSpanholt1B}, {VostrelSpanholt1C},
    {VostrelSpanholt2A}, {VostrelSpanholt2B}, {VostrelSpanholt2C}, {VostrelSpanholt2D},
    {VostrelSpanholt2E}, {VostrelSpanholt2F}, {VostrelSpanholt2G},
    {V23}, {Zelm210PikardA}, {Zelm210PikardB}, {Zelm210PikardC}, {Zelm210PikardD}, {Zelm210PikardE},
    {V18}, {D16}, {V21}, {V22}, {V25}, {P02}, {P03}, {P04}, {P05}, {P06}, {P07}, {P07},
    {V24}, {P15}, {P16},
    {TQ472}, {TQ481}, {TQ4900}, {TQ4950}, {B15}, {D13}, {D14}, {D10}, {D6}, {D7}, {D8}, {D9},
    {B23},
    {RegularMidiA}, {RegularMidiB}, {RegularMidiC}, {RegularMidiD}, {RegularMidiE}};

inline constexpr ListMember kLacksDigitalInput[] = {
    {V18}, {D16}, {V21}, {V22}, {V23}, {V24}, {V25}, {D11}, {D12}, {D17},
    {P02}, {P03}, {P04}, {P05}, {P06}, {P07}, {Qpath6}, {P09}, {P10}, {P11},
    {TQ455}, {TQ460}, {ModelA}, {ModelC}, {ModelD}, {ModelE},
    {B8}, {B9}, {B10}, {B11}, {B12},
    {X3a}, {X3b}, {X3c}, {X5}, {X6}, {X7}, {D19}, {D6}, {D7}, {D8}, {B20}, {B21}};

// The fixed-interface list.
inline constexpr ListMember kFixedStreamingInterfaces[] = {
    {T01}, {T02}, {T03}, {T04}, {T05}, {T06},
    {X06}, {X07}, {X08}, {X09}, {DeviceKeys::X10}, {X11}, {X12}};

// The TQ4XX models whose front-panel switches set their channel modes, and the two whose stereo mix
// follows bit 6 of the stored TQ49K request index.
inline constexpr ListMember kTq4xxSwitchModeModels[] = {{TQ472}, {TQ481}};
inline constexpr ListMember kTq49kModels[] = {{TQ4900}, {TQ4950}};
// clang-format on

// The Spanholt generation 1 device whose channel map uses the wide table.
inline constexpr KnownDevice kWideChannelMapDevice = VostrelSpanholt1A;

}  // namespace DeviceLists

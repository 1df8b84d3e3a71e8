// The devices behind each entry of the capability record: which devices get which flag, delay or clock
// id. DeviceCapabilities applies the rules in the order given; CapabilityListChecks.cpp holds the lists
// to their sizes and relations.
#pragma once

#include <cstdint>
#include <iterator>

#include "devices/DeviceLists.h"

namespace CapabilityLists {

using namespace DeviceKeys;
using namespace DeviceLabels;
using namespace ListOnlyDevices;

// clang-format off
// TQ481 and TQ4950: 192 kHz, panel flags, high speed only.
inline constexpr ListMember kTq481Tq4950[] = {{TQ481}, {TQ4950}};
// TQ4900 and TQ4950: high speed only, no MIDI child.
inline constexpr ListMember kTq4900Tq4950[] = {{TQ4900}, {TQ4950}};
inline constexpr ListMember kHideMidiOther[] = {{X4}};

// The further 192 kHz devices: 16 of the Zelm 2.0 devices, every Zelm 2.10 and stereo device, 7 further
// Zelm 192 devices (the gated X10 entry at any release), the MIRABO m52, one Wellmark device and one
// further maker device.
inline constexpr ListMember kSupports192k[] = {
    {V18}, {D16}, {V21}, {V22}, {V25},
    {P02}, {P03}, {P04}, {P05}, {P06}, {P07}, {Qpath6}, {P09}, {P10}, {P11}, {P12},
    {V23}, {Zelm210PikardA}, {Zelm210PikardB}, {Zelm210PikardC}, {Zelm210PikardD}, {Zelm210PikardE},
    {V24}, {P15}, {P16}, {P17},
    {DeviceLabels::X10}, {D10}, {D11}, {D12}, {D13}, {D14}, {Ambrel},
    {MiraboM52},
    {W1},
    {V19}};

// configDelayOnceMs 150.
inline constexpr ListMember kConfigDelay150[] = {{ModelD}, {TQ455}};
inline constexpr ListMember kPanelFlagsModelB[] = {{ModelB}, {TQ455}};
// Two codec chips, configDelayOnceMs 600, panel flags.
inline constexpr ListMember kTwoCodecs[] = {{X9}};
inline constexpr ListMember kNoClockSettings[] = {{X3a}, {X3b}, {D15}};
// Panel flags and high speed only: the three TQ47x0 and six maker devices of the Zelm 192 list.
inline constexpr ListMember kPanelHighSpeed[] = {
    {TQ4710}, {TQ4720}, {TQ4730},
    {Ambrel}, {D10}, {D11}, {D12}, {D13}, {D17}};
inline constexpr ListMember kHighSpeedOnly[] = {{TQ472}, {TQ460}, {ModelC}, {ModelE}};
inline constexpr ListMember kPanelFlagsOther[] = {{X2}};
inline constexpr ListMember kBulkQuirk[] = {{X52}, {X53}};

// The UAC2 devices whose sample-rate requests go to clock 41, and the one device of clock 40.
inline constexpr ListMember kClock41[] = {
    {U1}, {U2}, {U3}, {U4}, {U5}, {U6}, {U7}, {U8}, {U9}, {U10}, {U11},
    {T1}, {T2}, {T3}};
inline constexpr ListMember kClock40[] = {{U0}};

// The device whose stored stream format the settings validation fixes to 44100 Hz, 2 in, 2 out, 24-bit.
inline constexpr ListMember kFixedStereoFormat[] = {{DeviceKeys::X16}};

// Both channel limits 4.
inline constexpr ListMember kFourChannelLimits[] = {{X4}, {X5}, {X6}};
// clang-format on

inline constexpr std::uint8_t kClockId41 = 41;
inline constexpr std::uint8_t kClockId40 = 40;

// What a rule sets: flags to 1, and the two counts when not 0.
enum CapabilityFlag : std::uint16_t {
  kSetPanelFlags = 1 << 0,  // panelFlag0 and panelFlag1
  kSetSupports192k = 1 << 1,
  kSetNeedsHighSpeed = 1 << 2,
  kSetHideMidi = 1 << 3,
  kSetNoClockSettings = 1 << 4,
  kSetBulkQuirk = 1 << 5,
};

struct CapabilityRule {
  DeviceList devices;
  std::uint16_t flags;
  std::uint32_t configDelayOnceMs = 0;
  std::uint32_t codecCount = 0;
};

// The identity-derived fields in the order they are filled; later rules may set a field again.
inline constexpr CapabilityRule kRules[] = {
    {kTq481Tq4950, kSetSupports192k | kSetPanelFlags | kSetNeedsHighSpeed},
    {kTq4900Tq4950, kSetNeedsHighSpeed | kSetHideMidi},
    {kHideMidiOther, kSetHideMidi},
    {kSupports192k, kSetSupports192k},
    {kConfigDelay150, 0, 150},
    {kPanelFlagsModelB, kSetPanelFlags},
    {kTwoCodecs, kSetPanelFlags, 600, 2},
    {kNoClockSettings, kSetNoClockSettings},
    {kPanelHighSpeed, kSetPanelFlags | kSetNeedsHighSpeed},
    {kHighSpeedOnly, kSetNeedsHighSpeed},
    {kPanelFlagsOther, kSetPanelFlags},
    {kBulkQuirk, kSetBulkQuirk},
};

}  // namespace CapabilityLists

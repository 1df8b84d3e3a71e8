// The devices behind the device control requests: who takes the digital-out channel status and selector, the
// CPLD byte, the firmware version requests and the two-register firmware channel limits.
#pragma once

#include "devices/DeviceLists.h"

namespace ControlRequestLists {

using namespace DeviceLabels;

// The digital output's channel-status registers.
inline constexpr ListMember kDigitalOutModeGroup[] = {{ModelB}, {TQ455}, {TQ460},  {TQ4710}, {TQ4720},
                                                      {TQ4730}, {TQ481}, {TQ4950}, {X4}};
// Digital-out selector 0 or 1 by vendor request.
inline constexpr ListMember kDigitalOutSelectorModels[] = {{TQ4710}, {TQ4720}, {TQ4730}};
// The 14 TOLVA models, whose 15-byte firmware answer is kept as text.
inline constexpr ListMember kTolvaModels[] = {{TQ472},  {TQ481},  {TQ4900}, {TQ4950}, {TQ455},  {TQ460},  {TQ4710},
                                              {TQ4720}, {TQ4730}, {ModelA}, {ModelB}, {ModelC}, {ModelD}, {ModelE}};
// Their channel limits from the 5-byte firmware answer.
inline constexpr ListMember kFirmwareChannelLimits[] = {{X4}, {X5}, {X6}, {X7}};

static_assert(std::size(kTolvaModels) == 14);

}  // namespace ControlRequestLists

// The devices that streaming control and stream-format changes treat apart: extra requests at a stream start,
// the rate requests of their own, and the way a new stream format reaches the device.
#pragma once

#include "devices/DeviceLists.h"

namespace StreamControlLists {

using namespace DeviceKeys;
using namespace DeviceLabels;

// clang-format off
// Rate requests and start steps.
inline constexpr ListMember kClassRequestRate[] = {{X13}};
inline constexpr ListMember kFrequencyAtEveryStart[] = {{V14}, {X51}, {X52}, {X53}};
inline constexpr ListMember kNodrelSettings[] = {{X52}, {X53}};
inline constexpr ListMember kUnitTwoReset[] = {{X54}, {X55}};
inline constexpr ListMember kLoudnessOff[] = {{X51}};
inline constexpr ListMember kVolumeZero[] = {{X56}};
inline constexpr ListMember kExtendedMeters[] = {{X57}, {X05}};
inline constexpr ListMember kStartSettle[] = {{X58}, {X59}};
inline constexpr ListMember kVentiroStart[] = {{S51}};
inline constexpr ListMember kRecorderRateCode[] = {{W01}};
inline constexpr ListMember kAlternateQuirk[] = {{X17}};

// Stream-format changes.
inline constexpr ListMember kForcedRate[] = {{V14}};
inline constexpr ListMember kReconfigure[] = {
    {X40}, {X60}, {X61}, {X13}, {X58}, {X62}, {X63}, {X64}, {X65}, {X38}};
inline constexpr ListMember kRateOnly[] = {{X66}, {X67}, {X68}, {X17}, {X69}, {X70}};
inline constexpr ListMember kKeepsFrequencyFlag[] = {{X58}, {X13}};
inline constexpr ListMember kDeconfigureFirst[] = {{X38}};

// Recovery: the reset request 'R' instead of 'r', and the device reset at its port after a broken stream.
inline constexpr ListMember kUpperResetRequest[] = {{TQ481}, {TQ472}, {TQ4950}, {TQ4900}};
inline constexpr ListMember kPortResetAfterBreak[] = {{X09}};
// clang-format on

}  // namespace StreamControlLists

// The devices whose sampling-frequency request differs from the class request every other device gets.
#pragma once

#include "devices/DeviceLists.h"

namespace RateRequestLists {

using namespace DeviceKeys;

// Takes no rate request: setting any rate succeeds at once.
inline constexpr ListMember kNoRateRequest[] = {{X16}};
// Outside the Spanholt family these take no rate request either.
inline constexpr ListMember kNoRateRequestOutsideSpanholt[] = {{X17}, {X18}, {X38}, {X39}, {X40}};
// Of one vendor: a refused rate request is repeated, kRateRequestAttempts requests in all.
inline constexpr ListMember kRepeatedRateRequest[] = {{X22}, {X23}, {X24}};
inline constexpr unsigned kRateRequestAttempts = 302;

}  // namespace RateRequestLists

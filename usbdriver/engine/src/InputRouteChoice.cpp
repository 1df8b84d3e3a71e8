// The input post-processor's routing: the tessen channel exchange and the muting of digital inputs while the
// device is not locked to a digital source.
#include "IsocFormatRules.h"
#include "engine/IsocFormatChoice.h"
#include "vncore/Trace.h"

namespace {

using namespace IsocFormatRules;
using namespace DeviceKeys;
using DeviceLabels::TQ481;
using DeviceLabels::TQ4950;

// clang-format off
constexpr ListMember kTessen[] = {{V71}, {X73}};
constexpr ListMember kTq455[] = {{T10}};
constexpr ListMember kTq460[] = {{T04}};
constexpr ListMember kKelda2D[] = {{V06}};
constexpr ListMember kKelda4D[] = {{V07}};
constexpr ListMember kKeldaDX[] = {{V08}};
constexpr ListMember kStereoDigital[] = {{T09}, {X09}, {TQ481}, {TQ4950}};
constexpr ListMember kTq47x0[] = {{T01}, {T02}, {T05}};

// A family whose digital input pair is muted while no digital source is locked. routedAtAnyRate: the mode is
// reorder-and-mask whatever the rate, so that the family's input map always applies.
struct MuteRule {
  DeviceList devices;
  bool routedAtAnyRate;
  ULONG firstMuted;  // channel number from 1; the pair firstMuted, firstMuted + 1
  const char* log;
};

constexpr MuteRule kMuteRules[] = {
    {kTq455, true, 3, "postprocessTQ455_10_NoDigital\n"},
    {kTq460, true, 5, "PROD_TOLVA_TQ460 no digital\n"},
    {kKelda2D, false, 7, "Zero Input On Digital PROD_VARNEL_ORVISTA_KELDA_2D\n"},
    {kKelda4D, false, 9, "Zero Input On Digital PROD_VARNEL_ORVISTA_KELDA_4D\n"},
    {kKeldaDX, false, 9, "Zero Input On Digital PROD_VARNEL_ORVISTA_KELDA_DX\n"},
    {kStereoDigital, false, 3, "Zero Input On Digital\n"},
    {kTq47x0, false, 15, "Zero Input On Digital TQ4710/TQ4720/TQ4730\n"},
};
// clang-format on

constexpr bool mutedPairsFitTheRoute() {
  for (const MuteRule& rule : kMuteRules) {
    if (rule.firstMuted < 1 || rule.firstMuted + 1 > ChannelRoute::kMaxChannels) {
      return false;
    }
  }
  return true;
}
static_assert(mutedPairsFitTheRoute());

void applyMuteRule(const MuteRule& rule, const IsocFormatContext& context, ChannelRoute& route) {
  if (rule.routedAtAnyRate) {
    route.mMode = ChannelRoute::kReorderAndMask;
  }
  if (context.forcedRate != 0) {
    return;
  }
  Core::debugPrint("%s", rule.log);
  if (!rule.routedAtAnyRate) {
    route.mMode = ChannelRoute::kMask;
  }
  route.mMask[rule.firstMuted - 1] = 0;
  route.mMask[rule.firstMuted] = 0;
}

}  // namespace

void chooseInputRouting(const IsocFormatContext& context, ChannelRoute& route) {
  route.mMode = ChannelRoute::kOff;
  route.clearMasks();
  route.mChannels = context.inChannels;
  if (isListed(kTessen, context.identity)) {
    Core::debugPrint("input postprocessor: change routing for tessen\n");
    route.mMode = ChannelRoute::kReorder;
    route.mMap[0] = 1;
    route.mMap[1] = 0;
  }
  if (!context.highSpeed) {
    return;
  }
  for (const MuteRule& rule : kMuteRules) {
    if (isListed(rule.devices, context.identity)) {
      applyMuteRule(rule, context, route);
    }
  }
}

// The conditions of the format-choice tables and the row forms they share.
#pragma once

#include <span>

#include "devices/DeviceLists.h"
#include "engine/IsocFormatChoice.h"

namespace IsocFormatRules {

enum class When : UCHAR {
  always,
  stereoMix,
  sixChannelOut,
  standardMode,    // neither stereo mix nor six-channel output
  routeEntries00,  // output route entries (0, 0)
  routeEntries10,
  routeEntries11,
  rateFrom176400,
  oneOutputChannel,
  oneInputChannel,
  stereoMixFourOut,  // stereo mix with 4 host output channels
};

bool holds(When when, const IsocFormatContext& context);

// A row of a family table: the devices it names, whether it applies only at high speed, and its condition.
struct RuleScope {
  DeviceList devices;
  bool highSpeedOnly;
  When when;

  bool matches(const IsocFormatContext& context) const {
    return isListed(devices, context.identity) && (!highSpeedOnly || context.highSpeed) && holds(when, context);
  }
};

struct CodecRule {
  RuleScope scope;
  IsoCodecFn codec;
  const char* log;               // null: no log line
  const char* detail = nullptr;  // a second line after log, or none
};

// The codec of the first matching row, or fallback.
IsoCodecFn firstMatchingCodec(std::span<const CodecRule> rules, const IsocFormatContext& context, IsoCodecFn fallback);
// Each matching row in order replaces the result.
IsoCodecFn lastMatchingCodec(std::span<const CodecRule> rules, const IsocFormatContext& context, IsoCodecFn start);

}  // namespace IsocFormatRules

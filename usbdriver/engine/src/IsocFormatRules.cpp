/*
 * Evaluates the rows of the format-choice tables against a stream's context and returns the codec
 * of the row that wins. A row counts when its scope matches, which ends in a call to holds for the
 * row's condition. The two searches differ in precedence: one stops at the first match, the other
 * lets later matches replace earlier ones.
 */
#include "IsocFormatRules.h"

#include "vncore/Trace.h"

namespace IsocFormatRules {

namespace {

constexpr ULONG kHighRateFloor = 176400;

void logRule(const CodecRule& rule) {
  if (rule.log != nullptr) {
    Core::debugPrint("%s", rule.log);
  }
  if (rule.detail != nullptr) {
    Core::debugPrint("%s", rule.detail);
  }
}

bool routeIs(const IsocFormatContext& context, ULONG first, ULONG second) {
  return context.outputRoute[0] == first && context.outputRoute[1] == second;
}

}  // namespace

bool holds(When when, const IsocFormatContext& context) {
  switch (when) {
    case When::always:
      return true;
    case When::stereoMix:
      return context.tq4xxMode == Tq4xxMode::stereoMix;
    case When::sixChannelOut:
      return context.tq4xxMode == Tq4xxMode::sixChannelOut;
    case When::standardMode:
      return context.tq4xxMode == Tq4xxMode::standard;
    case When::routeEntries00:
      return routeIs(context, 0, 0);
    case When::routeEntries10:
      return routeIs(context, 1, 0);
    case When::routeEntries11:
      return routeIs(context, 1, 1);
    case When::rateFrom176400:
      return context.rate >= kHighRateFloor;
    case When::oneOutputChannel:
      return context.outChannels == 1;
    case When::oneInputChannel:
      return context.inChannels == 1;
    case When::stereoMixFourOut:
      return context.tq4xxMode == Tq4xxMode::stereoMix && context.outChannels == 4;
  }
  // Reached only for a value outside the enumeration; such a row never matches.
  return false;
}

IsoCodecFn firstMatchingCodec(std::span<const CodecRule> rules, const IsocFormatContext& context, IsoCodecFn fallback) {
  for (const CodecRule& rule : rules) {
    // Specific rows must stand before general ones, since nothing after the first match is looked
    // at or logged.
    if (rule.scope.matches(context)) {
      logRule(rule);
      return rule.codec;
    }
  }
  return fallback;
}

IsoCodecFn lastMatchingCodec(std::span<const CodecRule> rules, const IsocFormatContext& context, IsoCodecFn start) {
  IsoCodecFn result = start;
  for (const CodecRule& rule : rules) {
    if (rule.scope.matches(context)) {
      logRule(rule);
      // With rows A, B and C of which A and C match, both are logged and C is returned.
      result = rule.codec;
    }
  }
  return result;
}

}  // namespace IsocFormatRules

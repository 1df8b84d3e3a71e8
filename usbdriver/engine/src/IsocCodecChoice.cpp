// The isochronous converters per resolution and family, and the wire channels of the TOLVA modes.
#include <algorithm>

#include "IsocFormatRules.h"
#include "devices/ChannelRoute.h"
#include "devices/DeviceCapabilities.h"
#include "devices/Tq4xxData.h"
#include "engine/IsocFormatChoice.h"
#include "records/ChannelSettings.h"
#include "records/ModeSettings.h"
#include "vncore/Trace.h"

namespace {

using namespace IsocFormatRules;
using namespace DeviceKeys;
using DeviceLabels::TQ481;
using DeviceLabels::TQ4900;
using DeviceLabels::TQ4950;

constexpr ULONG kMaxChannels = ChannelRoute::kMaxChannels;

// clang-format off
constexpr ListMember kRoutedFourOut[] = {{T10}, {T03}, {T04}};  // TQ455, ModelE, TQ460
// The rows of this family in kEncoder24 and kWireRules run from stereo mix through six channels to
// kAlways. There the first match wins, so a kAlways row placed earlier would hide the others.
constexpr ListMember kTq481[] = {{TQ481}};
// This family has no row for six channels out; outside stereo mix its kAlways rows apply.
constexpr ListMember kTq4950[] = {{TQ4950}};
// Appears in the decoder and wire tables but has no encoder row of its own, so 24-bit output falls
// back to usbEncode24STD unless another list matches.
constexpr ListMember kTq4900[] = {{TQ4900}};
// From 176400 Hz the encoder maps 6 host channels to 4, and the wire rule for the same condition
// sets 4 output channels. The two rows must change together.
constexpr ListMember kAmbrel[] = {{V29}};
constexpr ListMember kTessen[] = {{V71}, {X73}};
// Listed for both directions, so the byte order converters of output and input stay a pair.
constexpr ListMember kHmlOrder[] = {{X13}, {X74}};
// The converters for this list need exactly one channel, and each direction is judged by its own
// count: one input and two output channels change only the decoder.
constexpr ListMember kHlmMono[] = {{X58}, {X59}, {X62}};
// Consulted for 16-bit output only; the 16-bit decoder depends on monoInput instead.
constexpr ListMember kBlock4Encoders[] = {{X71}, {X72}};

constexpr When kAlways = When::always;
constexpr When kStereo = When::stereoMix;
constexpr When kSix = When::sixChannelOut;

// 24-bit output, the first matching row.
constexpr CodecRule kEncoder24[] = {
    {{kRoutedFourOut, true, When::routeEntries00}, usbEncode24Map4To4Dup12, nullptr},
    {{kRoutedFourOut, true, When::routeEntries10}, usbEncode24Map4To4Swap, nullptr},
    {{kRoutedFourOut, true, When::routeEntries11}, usbEncode24Map4To4Dup34, nullptr},
    {{kRoutedFourOut, true, kAlways}, usbEncode24STD, nullptr},
    {{kTq481, true, kStereo}, usbEncode24Map6To2,
     "ISO OUT ENCODER PROD_TOLVA_TQ481 \n", "...2 channel out mode - use mapping converter\n"},
    {{kTq481, true, kSix}, usbEncode24STD,
     "ISO OUT ENCODER PROD_TOLVA_TQ481 \n", "...6 channel out mode - use default converter\n"},
    {{kTq481, true, kAlways}, usbEncode24Map6To4,
     "ISO OUT ENCODER PROD_TOLVA_TQ481 \n", "...4 channel out mode - use mapping converter\n"},
    {{kTq4950, true, kStereo}, usbEncode24Map4To2,
     "ISO OUT ENCODER PROD_TOLVA_TQ4950 \n", "...2 channel out mode - use mapping converter\n"},
    {{kTq4950, true, kAlways}, usbEncode24STD,
     "ISO OUT ENCODER PROD_TOLVA_TQ4950 \n", "...4 channel out mode - use default converter\n"},
    // At full speed stereo mix sends 2 device channels too: the 4 the host writes are mapped to them.
    {{kTq4950, false, When::stereoMixFourOut}, usbEncode24Map4To2, nullptr},
    {{kAmbrel, false, When::rateFrom176400}, usbEncode24Map6To4,
     "...ambrel 4 channel out mode - use mapping converter\n"},
};

// 24-bit output, applied after the first match, each replacing the result.
constexpr CodecRule kEncoder24Orders[] = {
    {{kTessen, false, kAlways}, usbEncode24STD_Swap, "mIsoOutEncoder = usbEncode24STD_Swap;\n"},
    {{kHmlOrder, false, kAlways}, usbEncode24_HML, nullptr},
    {{kHlmMono, false, When::oneOutputChannel}, usbEncode24_HLM, nullptr},
};

// 24-bit input, each matching row replacing the result.
constexpr CodecRule kDecoder24[] = {
    {{kHmlOrder, false, kAlways}, usbDecode24_HML, "choose usbDecode24_HML as input decoder\n"},
    {{kHlmMono, false, When::oneInputChannel}, usbDecode24_HLM, nullptr},
    {{kTq481, false, kStereo}, usbDecode24Expand2To6, "set mIsoInDecoder for PROD_TOLVA_TQ481 \n"},
    {{kTq481, false, kSix}, usbDecode24Expand4To6,
     "set mIsoInDecoder for PROD_TOLVA_TQ481 \n", "...4 channel in mode - use default converter\n"},
    {{kTq481, false, When::standardMode}, usbDecode24,
     "set mIsoInDecoder for PROD_TOLVA_TQ481 \n", "...6 channel in mode - default converter\n"},
    {{kTq4950, false, kStereo}, usbDecode24Expand2To4, "set mIsoInDecoder for PROD_TOLVA_TQ4950\n"},
    {{kTq4950, false, When::standardMode}, usbDecode24, "set mIsoInDecoder for PROD_TOLVA_TQ4950\n"},
    {{kTq4900, false, kStereo}, usbDecode24Expand2To6,
     "set mIsoInDecoder for PROD_TOLVA_TQ4900\n", "...stereo mix mode\n"},
    {{kTq4900, false, When::standardMode}, usbDecode24, "set mIsoInDecoder for PROD_TOLVA_TQ4900\n"},
};

// Channel counts on the wire, which can differ from those the host sees. They have to agree with
// the converter chosen for the same mode: TQ481 with six channels out has 4 inputs on the wire,
// and usbDecode24Expand4To6 widens them to the host's 6.
struct WireRule {
  RuleScope scope;
  ULONG input;  // 0: the host channels
  ULONG output;
  const char* log;
};

// The first matching row.
constexpr WireRule kWireRules[] = {
    {{kTq481, false, kStereo}, 2, 2, "...mTq4xxData.isStereoMixMode()\n"},
    {{kTq481, false, kSix}, 4, 6, "...mTq4xxData.is6ChannelOutMode()\n"},
    {{kTq481, false, kAlways}, 6, 4, "...mTq4xxData 4 ChannelOutMode\n"},
    {{kTq4950, false, kStereo}, 2, 2, "...StereoMixMode\n"},
    {{kTq4950, false, kAlways}, 4, 4, "...4/4 Mode\n"},
    {{kTq4900, false, kStereo}, 2, 2, "...TQ4900 StereoMixMode\n"},
    {{kTq4900, false, kAlways}, 6, 2, "...mTq4xxData 6/2 Mode\n"},
    {{kAmbrel, false, When::rateFrom176400}, 0, 4, "...4 channel out only\n"},
};
// clang-format on

}  // namespace

// Copies everything the choices below depend on into one value, so that they read the context and
// not the live settings. It has to be built again after a change of rate, mode or routing.
IsocFormatContext makeIsocFormatContext(const DeviceIdentity& identity, UCHAR highSpeed,
                                        const ChannelSettings& channels, const ModeSettings& mode,
                                        const Tq4xxData& tq4xx, const DeviceCapabilities& capabilities,
                                        const ChannelRoute& outputRoute) {
  IsocFormatContext context;
  context.identity = identity;
  context.highSpeed = highSpeed != 0;
  context.rate = channels.mSampleRate;
  // Both counts are capped at the size a ChannelRoute can describe, since chooseInputRouting
  // copies inChannels into a route.
  context.inChannels = std::min(channels.mInChannels, kMaxChannels);
  context.outChannels = std::min(channels.mOutChannels, kMaxChannels);
  context.inResolution = channels.mInResolution;
  context.outResolution = channels.mOutResolution;
  context.forcedRate = mode.mForcedRate;
  // Stereo mix is tested first and wins if both tests would hold. If neither does, tq4xxMode keeps
  // its initial value.
  if (tq4xx.isStereoMixMode(identity, mode)) {
    context.tq4xxMode = Tq4xxMode::stereoMix;
  } else if (tq4xx.isSixChannelOutMode(identity)) {
    context.tq4xxMode = Tq4xxMode::sixChannelOut;
  }
  context.monoInput = capabilities.mBulkQuirk != 0;
  // Only the first two entries of the output map are kept, so later entries have no influence on
  // the converter choice.
  context.outputRoute[0] = outputRoute.mMap[0];
  context.outputRoute[1] = outputRoute.mMap[1];
  return context;
}

// Returns null for a resolution other than 16, 20, 24 or 32, so the caller must check before using
// the result. 20-bit output shares the standard 24-bit converter and skips the family tables.
IsoCodecFn chooseIsocOutEncoderFor(const IsocFormatContext& context) {
  switch (context.outResolution) {
    case 16:
      return isListed(kBlock4Encoders, context.identity) ? usbEncode16Block4 : usbEncode16;
    case 20:
      return usbEncode24STD;
    case 24:
      // The choice has two stages. The inner call takes the first matching row of kEncoder24, or
      // usbEncode24STD if there is none; the outer one lets kEncoder24Orders replace that result.
      // A tessen device thus ends with usbEncode24STD_Swap whatever the first stage found.
      return lastMatchingCodec(kEncoder24Orders, context, firstMatchingCodec(kEncoder24, context, usbEncode24STD));
    case 32:
      return context.identity.isVostrelSpanholt2() ? usbEncode32Msb : usbEncode32;
    default:
      return nullptr;
  }
}

// Counterpart of chooseIsocOutEncoderFor, with the same resolutions and the same null for others.
IsoCodecFn chooseIsocInDecoderFor(const IsocFormatContext& context) {
  switch (context.inResolution) {
    case 16:
      return context.monoInput ? usbDecode16MonoToStereo : usbDecode16;
    case 20:
      return usbDecode24;
    case 24:
      // One stage is enough here: it starts from usbDecode24 and each matching row replaces the
      // result, so the order of rows matters only for a device that matches several.
      return lastMatchingCodec(kDecoder24, context, usbDecode24);
    case 32:
      if (context.identity.isVostrelSpanholt2()) {
        Core::debugPrint("choose usbDecode32Msb as input decoder\n");
        return usbDecode32Msb;
      }
      return usbDecode32;
    default:
      return nullptr;
  }
}

WireChannels wireChannelsFor(const IsocFormatContext& context) {
  // Starts from the host's counts, which stay in force when no rule matches.
  WireChannels wire{context.inChannels, context.outChannels};
  for (const WireRule& rule : kWireRules) {
    if (rule.scope.matches(context)) {
      Core::debugPrint("%s", rule.log);
      // A 0 in the rule keeps the host's count. For Ambrel at 192000 Hz with 6 inputs and 6
      // outputs the result is 6 in and 4 out.
      wire.input = rule.input != 0 ? rule.input : wire.input;
      wire.output = rule.output != 0 ? rule.output : wire.output;
      // Stopping at the first match keeps a family's kAlways row from overwriting its more
      // specific rows above.
      break;
    }
  }
  return wire;
}

// The isochronous format choice per family: decoder, encoder, wire channels and input routing.
#include "engine/IsocFormatChoice.h"

#include <gtest/gtest.h>

#include <string>

#include "devices/DeviceCapabilities.h"
#include "devices/DeviceNames.h"
#include "devices/Tq4xxData.h"
#include "machine/LogSink.h"
#include "records/ChannelSettings.h"
#include "records/ModeSettings.h"

namespace {

using namespace DeviceKeys;
using DeviceLabels::TQ481;
using DeviceLabels::TQ4900;
using DeviceLabels::TQ4950;

// Pairs a codec's address with its spelling, so a failed comparison prints two readable names
// where raw function pointers would print two addresses.
struct NamedCodec {
  IsoCodecFn fn;
  const char* name;
};

// clang-format off
#define CODEC(f) NamedCodec{f, #f}
// CODEC stringizes its own argument, so a name cannot drift from the function it stands for. A
// codec that a case expects or a chooser can return belongs in this list: two different codecs
// absent from it would both turn into "unknown" and compare as equal.
const NamedCodec kCodecs[] = {
    CODEC(usbDecode16), CODEC(usbDecode16MonoToStereo), CODEC(usbDecode24), CODEC(usbDecode24_HLM),
    CODEC(usbDecode24_HML), CODEC(usbDecode24Expand2To4), CODEC(usbDecode24Expand2To6),
    CODEC(usbDecode24Expand4To6), CODEC(usbDecode32Msb), CODEC(usbDecode32), CODEC(usbEncode16),
    CODEC(usbEncode16Block4), CODEC(usbEncode24STD), CODEC(usbEncode24STD_Swap), CODEC(usbEncode24_HLM),
    CODEC(usbEncode24_HML), CODEC(usbEncode24Map4To2), CODEC(usbEncode24Map4To4Dup12),
    CODEC(usbEncode24Map4To4Swap), CODEC(usbEncode24Map4To4Dup34), CODEC(usbEncode24Map6To2),
    CODEC(usbEncode24Map6To4), CODEC(usbEncode32Msb), CODEC(usbEncode32)};
#undef CODEC
// clang-format on

std::string nameOf(IsoCodecFn fn) {
  // Null is a legitimate answer and not an error: the OtherResolution case, 12 bits in and 8 bits
  // out, expects neither a decoder nor an encoder. It gets a name of its own so that it never
  // matches a codec absent from the list.
  if (fn == nullptr) {
    return "none";
  }
  for (const NamedCodec& codec : kCodecs) {
    if (codec.fn == fn) {
      return codec.name;
    }
  }
  return "unknown";
}

// What one case feeds into the choice. The defaults describe a high-speed stereo stream of 24 bits
// at 48000 with straight output routing, so a row spells out just what differs. Rows use
// designated initializers, which must follow the declaration order; moving a field here breaks the
// rows that name it out of the new order.
struct Inputs {
  KnownDevice device;
  // Speed alone can change the result: V06 with 8 inputs and no forced rate mutes channels 7 and 8
  // at high speed, but passes them all at full speed.
  bool highSpeed = true;
  // Decides the wire layout of the TQ481, which has 6 host channels each way in its cases:
  // stereoMix gives 2 in and 2 out, sixChannelOut gives 4 in and 6 out, and standard gives 6 in
  // and 4 out.
  Tq4xxMode tq4xxMode = Tq4xxMode::standard;
  // Matters for V29 with 6 outputs: at 192000 the wire carries 4 of them through a mapping
  // encoder, at 96000 all 6 go out unmapped.
  ULONG rate = 48000;
  ULONG inChannels = 2;
  ULONG outChannels = 2;
  ULONG inResolution = 24;
  ULONG outResolution = 24;
  // Zero-based sources of the first two outputs. On T10 with 4 outputs, {0, 1} keeps the standard
  // encoder, {1, 0} selects the swapping one, and {0, 0} and {1, 1} select the two that duplicate
  // a pair.
  ULONG route[2] = {0, 1};
  // Zero stands for a digital input without a lock, which makes several families mute their
  // digital pair. Tq455Route01 and Tq455NoDigital differ in this value alone: with 44100 nothing
  // is muted, with 0 channels 3 and 4 are.
  ULONG forcedRate = 0;
  // Swaps the 16-bit decoder for the mono-to-stereo one; the expected wire input count still
  // equals the 2 host channels.
  bool monoInput = false;
};

// Rows fill this by position, so a new field belongs at the end. The two wire counts may be left
// out.
struct Expected {
  IsoCodecFn decoder;
  IsoCodecFn encoder;
  // Checked apart from the muting, because the mode does not follow from it: T10 with 4 channels
  // expects mode 3 both with and without muted channels.
  ULONG routeMode;
  ULONG mutedChannels;  // bit c - 1 for input channel c
  ULONG wireIn = 0;     // 0: the host channels
  ULONG wireOut = 0;
};

struct FormatCase {
  const char* name;
  Inputs in;
  Expected out;
  // The lines the choice prints (decoder, encoder, wire channels, routing), one piece each; null: not checked.
  const char* log = nullptr;
};

// Fills the context field by field and bypasses makeIsocFormatContext, so the table exercises the
// choosers with exactly the values of its row. The clamping of channel counts and the decoding of
// the mode switches are covered by the last test instead.
IsocFormatContext contextOf(const Inputs& in) {
  IsocFormatContext context;
  context.identity = identityOf(in.device);
  context.highSpeed = in.highSpeed;
  context.rate = in.rate;
  context.inChannels = in.inChannels;
  context.outChannels = in.outChannels;
  context.inResolution = in.inResolution;
  context.outResolution = in.outResolution;
  context.forcedRate = in.forcedRate;
  context.tq4xxMode = in.tq4xxMode;
  context.monoInput = in.monoInput;
  context.outputRoute[0] = in.route[0];
  context.outputRoute[1] = in.route[1];
  return context;
}

// Scans all kMaxChannels entries and not just those of the stream, so a mute set beyond the input
// channels shows up too. The result is one bit per channel in a ULONG, so kMaxChannels must not
// exceed 32.
ULONG mutedChannelsOf(const ChannelRoute& route) {
  ULONG muted = 0;
  for (ULONG c = 0; c < ChannelRoute::kMaxChannels; ++c) {
    if (route.mMask[c] == 0) {
      muted |= 1u << c;
    }
  }
  return muted;
}

// Mask of two neighbouring channels, with first counted from 1: pair(3) is 3 << 2 = 12, bits 2 and
// 3, thus channels 3 and 4. A first of 0 would give an invalid shift.
constexpr ULONG pair(ULONG first) {
  return 3u << (first - 1);
}

constexpr Tq4xxMode kStereo = Tq4xxMode::stereoMix;
constexpr Tq4xxMode kSix = Tq4xxMode::sixChannelOut;
// Any nonzero forced rate would mark the digital input as locked in these rows; the routing test
// further down uses 48000 for the same purpose.
constexpr ULONG kLocked = 44100;

class IsocFormatChoice : public testing::TestWithParam<FormatCase> {};

// The calls run in the order decoder, encoder, wire channels, routing, and the expected log is the
// concatenation of what they print. Reordering them, or calling one twice, breaks the rows that
// carry a log.
TEST_P(IsocFormatChoice, FollowsTheFamilyTables) {
  const FormatCase& c = GetParam();
  machine::LogSink& sink = machine::LogSink::instance();
  // The sink is one instance shared by the whole process, so lines left by an earlier case would
  // otherwise end up in this one's comparison.
  sink.clear();
  const IsocFormatContext context = contextOf(c.in);
  EXPECT_EQ(nameOf(chooseIsocInDecoderFor(context)), nameOf(c.out.decoder));
  EXPECT_EQ(nameOf(chooseIsocOutEncoderFor(context)), nameOf(c.out.encoder));
  const WireChannels wire = wireChannelsFor(context);
  // A zero in the row falls back to the host count. Ambrel192k leaves the input at 0 and so
  // expects 2, but names 4 for the output although the host has 6.
  EXPECT_EQ(wire.input, c.out.wireIn != 0 ? c.out.wireIn : c.in.inChannels);
  EXPECT_EQ(wire.output, c.out.wireOut != 0 ? c.out.wireOut : c.in.outChannels);
  ChannelRoute route;
  // chooseInputRouting edits the route in place and leaves parts of the map alone, so it needs a
  // defined starting state.
  route.reset();
  chooseInputRouting(context, route);
  EXPECT_EQ(route.mMode, c.out.routeMode);
  EXPECT_EQ(mutedChannelsOf(route), c.out.mutedChannels);
  // The route is sized by the host channels, not by the wire: in Tq481StereoMix the wire carries 2
  // inputs, yet the route must cover 6.
  EXPECT_EQ(route.mChannels, c.in.inChannels);
  if (c.log != nullptr) {
    EXPECT_EQ(sink.text(), c.log);
    // The text comparison cannot tell how the output was split. This loop demands that a printed
    // piece ends at its first newline, so a piece holding two lines, or a line without its end,
    // fails.
    for (const std::string& piece : sink.pieces()) {
      EXPECT_EQ(piece.find('\n'), piece.size() - 1) << piece;
    }
  }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Families, IsocFormatChoice, testing::Values(
    FormatCase{"Plain24", {X01}, {usbDecode24, usbEncode24STD, 0, 0}, ""},
    FormatCase{"Plain16", {.device = X01, .inResolution = 16, .outResolution = 16}, {usbDecode16, usbEncode16, 0, 0}},
    FormatCase{"Plain20", {.device = X01, .inResolution = 20, .outResolution = 20}, {usbDecode24, usbEncode24STD, 0, 0}},
    FormatCase{"Plain32", {.device = X01, .inResolution = 32, .outResolution = 32}, {usbDecode32, usbEncode32, 0, 0}},
    FormatCase{"OtherResolution", {.device = X01, .inResolution = 12, .outResolution = 8}, {nullptr, nullptr, 0, 0}},
    FormatCase{"Spanholt2At32", {.device = ListOnlyDevices::VostrelSpanholt2A, .inResolution = 32, .outResolution = 32},
               {usbDecode32Msb, usbEncode32Msb, 0, 0}},
    FormatCase{"MonoInput16", {.device = X52, .inResolution = 16, .outResolution = 16, .monoInput = true},
               {usbDecode16MonoToStereo, usbEncode16, 0, 0}},
    FormatCase{"Block4At16", {.device = X71, .inResolution = 16, .outResolution = 16}, {usbDecode16, usbEncode16Block4, 0, 0}},
    FormatCase{"Tq455Route00", {.device = T10, .inChannels = 4, .outChannels = 4, .route = {0, 0}, .forcedRate = kLocked},
               {usbDecode24, usbEncode24Map4To4Dup12, 3, 0}},
    FormatCase{"Tq455Route10", {.device = T10, .inChannels = 4, .outChannels = 4, .route = {1, 0}, .forcedRate = kLocked},
               {usbDecode24, usbEncode24Map4To4Swap, 3, 0}},
    FormatCase{"Tq455Route11", {.device = T10, .inChannels = 4, .outChannels = 4, .route = {1, 1}, .forcedRate = kLocked},
               {usbDecode24, usbEncode24Map4To4Dup34, 3, 0}},
    FormatCase{"Tq455Route01", {.device = T10, .inChannels = 4, .outChannels = 4, .forcedRate = kLocked},
               {usbDecode24, usbEncode24STD, 3, 0}},
    FormatCase{"Tq455NoDigital", {.device = T10, .inChannels = 4, .outChannels = 4}, {usbDecode24, usbEncode24STD, 3, pair(3)}},
    FormatCase{"ModelEFullSpeed", {.device = T03, .highSpeed = false, .route = {0, 0}}, {usbDecode24, usbEncode24STD, 0, 0}},
    FormatCase{"Tq460NoDigital", {.device = T04, .inChannels = 6, .outChannels = 4, .route = {1, 0}},
               {usbDecode24, usbEncode24Map4To4Swap, 3, pair(5)}},
    FormatCase{"Tq481StereoMix", {.device = TQ481, .tq4xxMode = kStereo, .inChannels = 6, .outChannels = 6},
               {usbDecode24Expand2To6, usbEncode24Map6To2, 2, pair(3), 2, 2},
               "set mIsoInDecoder for PROD_TOLVA_TQ481 \n"
               "ISO OUT ENCODER PROD_TOLVA_TQ481 \n...2 channel out mode - use mapping converter\n"
               "...mTq4xxData.isStereoMixMode()\nZero Input On Digital\n"},
    FormatCase{"Tq481SixOut", {.device = TQ481, .tq4xxMode = kSix, .inChannels = 6, .outChannels = 6, .forcedRate = kLocked},
               {usbDecode24Expand4To6, usbEncode24STD, 0, 0, 4, 6},
               "set mIsoInDecoder for PROD_TOLVA_TQ481 \n...4 channel in mode - use default converter\n"
               "ISO OUT ENCODER PROD_TOLVA_TQ481 \n...6 channel out mode - use default converter\n"
               "...mTq4xxData.is6ChannelOutMode()\n"},
    FormatCase{"Tq481FourOut", {.device = TQ481, .inChannels = 6, .outChannels = 6, .forcedRate = kLocked},
               {usbDecode24, usbEncode24Map6To4, 0, 0, 6, 4},
               "set mIsoInDecoder for PROD_TOLVA_TQ481 \n...6 channel in mode - default converter\n"
               "ISO OUT ENCODER PROD_TOLVA_TQ481 \n...4 channel out mode - use mapping converter\n"
               "...mTq4xxData 4 ChannelOutMode\n"},
    FormatCase{"Tq4950StereoMix", {.device = TQ4950, .tq4xxMode = kStereo, .inChannels = 4, .outChannels = 4},
               {usbDecode24Expand2To4, usbEncode24Map4To2, 2, pair(3), 2, 2},
               "set mIsoInDecoder for PROD_TOLVA_TQ4950\n"
               "ISO OUT ENCODER PROD_TOLVA_TQ4950 \n...2 channel out mode - use mapping converter\n"
               "...StereoMixMode\nZero Input On Digital\n"},
    FormatCase{"Tq4950FourFour", {.device = TQ4950, .inChannels = 4, .outChannels = 4, .forcedRate = kLocked},
               {usbDecode24, usbEncode24STD, 0, 0, 4, 4},
               "set mIsoInDecoder for PROD_TOLVA_TQ4950\n"
               "ISO OUT ENCODER PROD_TOLVA_TQ4950 \n...4 channel out mode - use default converter\n...4/4 Mode\n"},
    FormatCase{"Tq4950FullSpeed",
               {.device = TQ4950, .highSpeed = false, .tq4xxMode = kStereo, .inChannels = 4, .outChannels = 4},
               {usbDecode24Expand2To4, usbEncode24Map4To2, 0, 0, 2, 2},
               "set mIsoInDecoder for PROD_TOLVA_TQ4950\n...StereoMixMode\n"},
    FormatCase{"Tq4950FullSpeedTwoOut", {.device = TQ4950, .highSpeed = false, .tq4xxMode = kStereo},
               {usbDecode24Expand2To4, usbEncode24STD, 0, 0, 2, 2},
               "set mIsoInDecoder for PROD_TOLVA_TQ4950\n...StereoMixMode\n"},
    FormatCase{"Tq4900StereoMix", {.device = TQ4900, .tq4xxMode = kStereo, .inChannels = 6}, {usbDecode24Expand2To6, usbEncode24STD, 0, 0, 2, 2},
               "set mIsoInDecoder for PROD_TOLVA_TQ4900\n...stereo mix mode\n...TQ4900 StereoMixMode\n"},
    FormatCase{"Tq4900SixTwo", {.device = TQ4900, .inChannels = 6}, {usbDecode24, usbEncode24STD, 0, 0, 6, 2},
               "set mIsoInDecoder for PROD_TOLVA_TQ4900\n...mTq4xxData 6/2 Mode\n"},
    FormatCase{"Ambrel192k", {.device = V29, .rate = 192000, .outChannels = 6}, {usbDecode24, usbEncode24Map6To4, 0, 0, 0, 4},
               "...ambrel 4 channel out mode - use mapping converter\n...4 channel out only\n"},
    FormatCase{"Ambrel96k", {.device = V29, .rate = 96000, .outChannels = 6}, {usbDecode24, usbEncode24STD, 0, 0}, ""},
    FormatCase{"Tessen24", {V71}, {usbDecode24, usbEncode24STD_Swap, 1, 0}},
    FormatCase{"Tessen16", {.device = V71, .inResolution = 16, .outResolution = 16}, {usbDecode16, usbEncode16, 1, 0}},
    FormatCase{"OtherTessen", {.device = X73, .highSpeed = false}, {usbDecode24, usbEncode24STD_Swap, 1, 0}},
    FormatCase{"HmlOrder", {X13}, {usbDecode24_HML, usbEncode24_HML, 0, 0}},
    FormatCase{"HmlOrderOther", {X74}, {usbDecode24_HML, usbEncode24_HML, 0, 0}},
    FormatCase{"HlmOneOut", {.device = X58, .outChannels = 1}, {usbDecode24, usbEncode24_HLM, 0, 0}},
    FormatCase{"HlmTwoOut", {X58}, {usbDecode24, usbEncode24STD, 0, 0}},
    FormatCase{"HlmOneIn", {.device = X62, .inChannels = 1}, {usbDecode24_HLM, usbEncode24STD, 0, 0}},
    FormatCase{"Kelda2DNoDigital", {.device = V06, .inChannels = 8, .outChannels = 10}, {usbDecode24, usbEncode24STD, 2, pair(7)}},
    FormatCase{"Kelda2DLocked", {.device = V06, .inChannels = 8, .outChannels = 10, .forcedRate = kLocked},
               {usbDecode24, usbEncode24STD, 0, 0}},
    FormatCase{"Kelda2DFullSpeed", {.device = V06, .highSpeed = false, .inChannels = 8}, {usbDecode24, usbEncode24STD, 0, 0}},
    FormatCase{"Kelda4D", {.device = V07, .inChannels = 10}, {usbDecode24, usbEncode24STD, 2, pair(9)}},
    FormatCase{"KeldaDX", {.device = V08, .inChannels = 10}, {usbDecode24, usbEncode24STD, 2, pair(9)}},
    FormatCase{"ModelB", {.device = T09, .inChannels = 4}, {usbDecode24, usbEncode24STD, 2, pair(3)}},
    FormatCase{"X09", {.device = X09, .inChannels = 4}, {usbDecode24, usbEncode24STD, 2, pair(3)}},
    FormatCase{"Tq4710", {.device = T01, .inChannels = 16}, {usbDecode24, usbEncode24STD, 2, pair(15)}},
    FormatCase{"Tq4730", {.device = T05, .inChannels = 16}, {usbDecode24, usbEncode24STD, 2, pair(15)}}),
    [](const testing::TestParamInfo<FormatCase>& info) { return std::string(info.param.name); });
// clang-format on

TEST(IsocFormatRouting, TessenExchangesTheFirstTwoInputsAndKeepsTheRestOfTheMap) {
  IsocFormatContext context = contextOf({V71});
  ChannelRoute route;
  route.reset();
  // Entries 4 and 5 lie outside the exchanged pair, and also beyond the 2 input channels of this
  // context. They are altered beforehand to show what the call keeps and what it rewrites.
  route.mMap[5] = 2;
  route.mMask[4] = 0;
  chooseInputRouting(context, route);
  EXPECT_EQ(route.mMap[0], 1u);
  EXPECT_EQ(route.mMap[1], 0u);
  EXPECT_EQ(route.mMap[5], 2u);
  // Unlike the map, the mask does not survive: the channel muted before the call passes again
  // after it.
  EXPECT_EQ(route.mMask[4], ChannelRoute::kPass);
}

// Switching the lock on and off again leaves no channel muted from before.
TEST(IsocFormatRouting, ALockedDigitalInputPassesEveryChannelAgain) {
  // Starts with a forced rate of 0, so the first call mutes channels 7 and 8, the last pair of the
  // 8 inputs.
  IsocFormatContext context = contextOf({.device = V06, .inChannels = 8});
  ChannelRoute route;
  route.reset();
  chooseInputRouting(context, route);
  EXPECT_EQ(mutedChannelsOf(route), pair(7));
  context.forcedRate = 48000;
  // Reuses the route without a reset, so the mutes of the first call are still in it. The second
  // call has to clear them itself, or the digital pair would stay silent after the lock returns.
  chooseInputRouting(context, route);
  EXPECT_EQ(route.mMode, ChannelRoute::kOff);
  EXPECT_EQ(mutedChannelsOf(route), 0u);
}

// Covers the step the table skips: building the context from the stored settings, mode switches,
// capabilities and output route.
TEST(IsocFormatContextTest, TakesTheTq4xxModeWithStereoMixFirstAndClampsChannelCounts) {
  ChannelSettings channels{};
  channels.setDefaults();
  // Both counts exceed the limit of 32, one far above it and one by a single channel, so the clamp
  // is checked right at its edge as well.
  channels.mInChannels = 1000;
  channels.mOutChannels = 33;
  ModeSettings mode;
  mode.mForcedRate = 96000;
  Tq4xxData tq4xx;
  tq4xx.mSwitches = 0x18;  // six-channel output and stereo mix both set
  const DeviceIdentity tq481 = identityOf(TQ481);
  const DeviceCapabilities capabilities(tq481.idVendor, tq481.idProduct, tq481.bcdDevice);
  ChannelRoute outputRoute;
  outputRoute.reset();
  // Reset leaves entry 1 at 1, so after this change both outputs take source 1, and the context is
  // expected to hold {1, 1} from the first two map entries.
  outputRoute.mMap[0] = 1;
  const IsocFormatContext context = makeIsocFormatContext(tq481, 1, channels, mode, tq4xx, capabilities, outputRoute);
  // 0x18 is 0x10 | 0x08. With both bits set, stereo mix must win over six-channel output.
  EXPECT_EQ(context.tq4xxMode, Tq4xxMode::stereoMix);
  EXPECT_EQ(context.inChannels, 32u);
  EXPECT_EQ(context.outChannels, 32u);
  EXPECT_EQ(context.forcedRate, 96000u);
  EXPECT_EQ(context.outputRoute[0], 1u);
  EXPECT_EQ(context.outputRoute[1], 1u);
  EXPECT_TRUE(context.highSpeed);
  EXPECT_FALSE(context.monoInput);

  // Drops the 0x10 bit and keeps 0x08, which shows that the six-channel switch works once stereo
  // mix no longer overrides it.
  tq4xx.mSwitches = 0x08;
  EXPECT_EQ(makeIsocFormatContext(tq481, 1, channels, mode, tq4xx, capabilities, outputRoute).tq4xxMode,
            Tq4xxMode::sixChannelOut);
  // Channel, mode and switch records are the same as in the call before, so mono input has to come
  // from the device side: X52 has it, while the TQ481 above does not.
  const DeviceIdentity x52 = identityOf(X52);
  EXPECT_TRUE(makeIsocFormatContext(x52, 0, channels, mode, tq4xx, DeviceCapabilities(x52.idVendor, x52.idProduct, 0),
                                    outputRoute)
                  .monoInput);
}

}  // namespace

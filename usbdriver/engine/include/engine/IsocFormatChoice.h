// The choices that the stream's format makes for isochronous streaming, as data over the device families:
// the output encoder, the input decoder, the wire channels of the TOLVA modes and the input routing that
// mutes digital inputs. Pure functions of a context built once per set-up; passive level.
#pragma once

#include "codecs/IsoCodecs.h"
#include "devices/ChannelRoute.h"
#include "devices/DeviceIdentity.h"
#include "platform/WinTypes.h"

struct ChannelSettings;
struct DeviceCapabilities;
struct ModeSettings;
struct Tq4xxData;

// The channel mode of a TOLVA DSP model; stereo mix wins over six-channel output.
enum class Tq4xxMode : UCHAR { standard, stereoMix, sixChannelOut };

struct IsocFormatContext {
  DeviceIdentity identity;
  bool highSpeed = false;
  ULONG rate = 0;
  ULONG inChannels = 0;  // 0..32
  ULONG outChannels = 0;
  ULONG inResolution = 0;
  ULONG outResolution = 0;
  ULONG forcedRate = 0;  // non-zero while locked to a digital input
  Tq4xxMode tq4xxMode = Tq4xxMode::standard;
  bool monoInput = false;
  ULONG outputRoute[2] = {};  // the output route's first two map entries
};

// The input selector (register 21) of each of the two WM8776 codecs, where the codec cache holds one.
struct CodecInputSelection {
  bool cached[2] = {};
  UCHAR value[2] = {};
};

// Channel counts of the settings clamped to 0..32.
IsocFormatContext makeIsocFormatContext(const DeviceIdentity& identity, UCHAR highSpeed,
                                        const ChannelSettings& channels, const ModeSettings& mode,
                                        const Tq4xxData& tq4xx, const DeviceCapabilities& capabilities,
                                        const ChannelRoute& outputRoute);

// Null for a resolution other than 16, 20, 24 and 32.
IsoCodecFn chooseIsocOutEncoderFor(const IsocFormatContext& context);
IsoCodecFn chooseIsocInDecoderFor(const IsocFormatContext& context);

// The channels on the wire, where a family's mode makes them differ from the host channels.
struct WireChannels {
  ULONG input;
  ULONG output;
};
WireChannels wireChannelsFor(const IsocFormatContext& context);

// Routing and muting of the input: masks cleared, channel count set, then the family's map and masks and
// the post-processor mode. Map entries other than those the family sets are left as they are.
void chooseInputRouting(const IsocFormatContext& context, ChannelRoute& route);

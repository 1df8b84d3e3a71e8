// The converters of IsoCodecs.h by name, in converter order: the decoders, then from kFirstEncoder the encoders.
#pragma once

#include "codecs/IsoCodecSets.h"
#include "codecs/IsoCodecs.h"

// Each position in this table is a converter number, so index 0 is usbDecode16 and index 10, the
// first after the ten decoders, is usbEncode16. The initialiser is positional and carries no
// numbers of its own: swapping two entries still compiles and silently pairs a number with the
// wrong function. Adding a converter therefore means inserting it at the place its number gives,
// with decoders kept before encoders. The array takes its length from IsoConverter::kCount; with
// 24 functions listed, a smaller count fails to compile, while a larger one compiles and leaves
// null pointers at the end, which would crash a caller that loops over the whole table.
inline constexpr IsoCodecFn kNamedIsoCodecs[IsoConverter::kCount] = {usbDecode16,
                                                                     usbDecode16MonoToStereo,
                                                                     usbDecode24,
                                                                     usbDecode24_HLM,
                                                                     usbDecode24_HML,
                                                                     usbDecode24Expand2To4,
                                                                     usbDecode24Expand2To6,
                                                                     usbDecode24Expand4To6,
                                                                     usbDecode32Msb,
                                                                     usbDecode32,
                                                                     usbEncode16,
                                                                     usbEncode16Block4,
                                                                     usbEncode24STD,
                                                                     usbEncode24STD_Swap,
                                                                     usbEncode24_HLM,
                                                                     usbEncode24_HML,
                                                                     usbEncode24Map4To2,
                                                                     usbEncode24Map4To4Dup12,
                                                                     usbEncode24Map4To4Swap,
                                                                     usbEncode24Map4To4Dup34,
                                                                     usbEncode24Map6To2,
                                                                     usbEncode24Map6To4,
                                                                     usbEncode32Msb,
                                                                     usbEncode32};

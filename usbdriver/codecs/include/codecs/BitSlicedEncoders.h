// Portable bit-sliced encoders, codec table entries 22..39: interleaved host samples into output
// frames of width 16 (bits 7..0 of the host words are not used).
//
// Each call reads exactly frames x host channels x 4 bytes at mpSource (its count) and writes:
//   regular form:   exactly bytes 0..479 of the output block at mpDestination (10 frames);
//   interrupt form: exactly bytes 0..963 of the interrupt packet at mpDestination (20 frames) except
//                   the gap bytes 432, 433, 914 and 915, which keep what the caller put there.
// Lane bits of device channels at or above the device channel count are written as 0.
//
//   entry   encoder                              form       host ch  device ch  count = bytes read
//   22..25  dmaEncode{02,04,06,08}To16From32Bit  regular    n        n          40 x n
//   26, 27  dmaEncode{06,08}To16From32BitInt     interrupt  n        n          80 x n
//   28, 29  dmaEncode{10,16}To16From32BitInt     interrupt  n        n          80 x n
//   30..33  dmaEncode{10,12,14,16}To16From32Bit  regular    n        n          40 x n
//   34..37  dmaEncode08To16From32BitMode{0..3}   regular    8        10         320
//   38      dmaEncode10To16From32BitOrvista      regular    10       10         400
//   39      dmaEncode10To16From32BitOrvistaInt   interrupt  10       10         800
//
// Device channel c takes host channel c of the same frame, except in the delayed layouts:
//   output mode m (34..37): device channel 9 takes host channel 2m, device channel 8 host channel
//                           2m + 1 of the previous frame;
//   Orvista (38, 39):       device channel 9 takes host channel 8, device channel 8 host channel 9 of
//                           the previous frame.
// The delayed layouts read *mpCarry once before their first frame as the previous frame's delayed
// sample, and store the delayed sample of their last frame into it after; mpCarry must then point to
// the caller's carry word. No other entry touches the carry word.
//
// A null record or a null destination writes nothing. A null source writes 480 zero bytes in the
// regular form and nothing in the interrupt form, and leaves the carry word alone. Every call returns
// the count.
#pragma once

#include "codecs/DmaCodecArgs.h"

ULONG dmaEncode02To16From32Bit(DmaCodecArgs* args);
ULONG dmaEncode04To16From32Bit(DmaCodecArgs* args);
ULONG dmaEncode06To16From32Bit(DmaCodecArgs* args);
ULONG dmaEncode08To16From32Bit(DmaCodecArgs* args);
ULONG dmaEncode06To16From32BitInt(DmaCodecArgs* args);
ULONG dmaEncode08To16From32BitInt(DmaCodecArgs* args);
ULONG dmaEncode10To16From32BitInt(DmaCodecArgs* args);
ULONG dmaEncode16To16From32BitInt(DmaCodecArgs* args);
ULONG dmaEncode10To16From32Bit(DmaCodecArgs* args);
ULONG dmaEncode12To16From32Bit(DmaCodecArgs* args);
ULONG dmaEncode14To16From32Bit(DmaCodecArgs* args);
ULONG dmaEncode16To16From32Bit(DmaCodecArgs* args);
ULONG dmaEncode08To16From32BitMode0(DmaCodecArgs* args);
ULONG dmaEncode08To16From32BitMode1(DmaCodecArgs* args);
ULONG dmaEncode08To16From32BitMode2(DmaCodecArgs* args);
ULONG dmaEncode08To16From32BitMode3(DmaCodecArgs* args);
ULONG dmaEncode10To16From32BitOrvista(DmaCodecArgs* args);
ULONG dmaEncode10To16From32BitOrvistaInt(DmaCodecArgs* args);

// Portable bit-sliced decoders, codec table entries 6..21: one 512-byte input block into interleaved
// host samples (24-bit sample in bits 31..8, bits 7..0 zero).
//
// Each call reads exactly the 512 bytes at mpSource and writes exactly 4 x count bytes at
// mpDestination; the carry pointer and the scratch words are not used. Spare lane words and lane bits
// of channels at or above the entry's channel count never reach the output.
//
//   entry  decoder                  frame width  frames  count (samples)  bytes written
//   6..13  dmaDecode16To{02..16}    16           8       8 x channels     32 x channels   (64..512)
//   14..21 dmaDecode32To{18..32}    32           4       4 x channels     16 x channels   (288..512)
//
// A null record, a null source or a null destination writes nothing and returns the count.
#pragma once

#include "codecs/DmaCodecArgs.h"

ULONG dmaDecode16To02At32Bit(DmaCodecArgs* args);
ULONG dmaDecode16To04At32Bit(DmaCodecArgs* args);
ULONG dmaDecode16To06At32Bit(DmaCodecArgs* args);
ULONG dmaDecode16To08At32Bit(DmaCodecArgs* args);
ULONG dmaDecode16To10At32Bit(DmaCodecArgs* args);
ULONG dmaDecode16To12At32Bit(DmaCodecArgs* args);
ULONG dmaDecode16To14At32Bit(DmaCodecArgs* args);
ULONG dmaDecode16To16At32Bit(DmaCodecArgs* args);

ULONG dmaDecode32To18At32Bit(DmaCodecArgs* args);
ULONG dmaDecode32To20At32Bit(DmaCodecArgs* args);
ULONG dmaDecode32To22At32Bit(DmaCodecArgs* args);
ULONG dmaDecode32To24At32Bit(DmaCodecArgs* args);
ULONG dmaDecode32To26At32Bit(DmaCodecArgs* args);
ULONG dmaDecode32To28At32Bit(DmaCodecArgs* args);
ULONG dmaDecode32To30At32Bit(DmaCodecArgs* args);
ULONG dmaDecode32To32At32Bit(DmaCodecArgs* args);

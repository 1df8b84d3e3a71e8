// Packed PCM block codecs of the MIRABO m52, codec table entries 0..5.
//
// Both directions store samples in channel groups of 32: a group spans g = 32 / n frames of an
// n-channel stream, channel-major, so sample (frame f, channel c) of a group is at position c x g + f.
//
//   entry  codec                             channels   frames     reads                     writes
//   0..2   dmaDecodePlain{08,16,32}At32Bit   8, 16, 32  16, 8, 4   the 512-byte input block  128 host samples (512 B)
//   3..5   dmaEncodePlain{08,16,32}At24Bit   8, 16, 32  20, 10, 5  160 host samples (640 B)  bytes 0..479 exactly
//
// The count is 128 (samples written) for the decoders and 640 (bytes consumed) for the encoders.
//
// Decoders take the 128 little-endian words of the block unchanged, low bits included. Encoders store
// each sample as 3 bytes: bits 15..8, 23..16, 31..24 of the host word; byte 480 and up are never
// touched. The carry pointer and the scratch words are not used. A null record, a null source or a
// null destination writes nothing and returns the count.
#pragma once

#include "codecs/DmaCodecTable.h"

ULONG dmaDecodePlain08At32Bit(DmaCodecArgs* args);
ULONG dmaDecodePlain16At32Bit(DmaCodecArgs* args);
ULONG dmaDecodePlain32At32Bit(DmaCodecArgs* args);

ULONG dmaEncodePlain08At24Bit(DmaCodecArgs* args);
ULONG dmaEncodePlain16At24Bit(DmaCodecArgs* args);
ULONG dmaEncodePlain32At24Bit(DmaCodecArgs* args);

// set with entries 0..5 given the packed PCM codecs, the members of every set that has them.
constexpr DmaCodecSet withPackedPcmCodecs(DmaCodecSet set) {
  set[0] = dmaDecodePlain08At32Bit;
  set[1] = dmaDecodePlain16At32Bit;
  set[2] = dmaDecodePlain32At32Bit;
  set[3] = dmaEncodePlain08At24Bit;
  set[4] = dmaEncodePlain16At24Bit;
  set[5] = dmaEncodePlain32At24Bit;
  return set;
}

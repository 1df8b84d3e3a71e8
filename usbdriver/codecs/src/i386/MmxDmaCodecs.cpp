/*
 * Builds one constant table of the MMX bit-sliced decoders and encoders at compile time and hands
 * out a reference to it.
 */
#include "MmxBitSlicedCodecs.h"
#include "codecs/DmaCodecSets.h"

const DmaCodecSet& mmxDmaCodecs() {
  // Position alone ties a function to its table entry: element i is entry 6 + i, so element 16,
  // the 2-channel encoder, is entry 22. All elements have the same function type, so the compiler
  // accepts a swapped or misplaced line.
  static constexpr DmaCodecFn kFromEntry6[] = {
      // 6..21: bit-sliced decoders
      dmaDecode16To02At32Bit_MMX,
      dmaDecode16To04At32Bit_MMX,
      dmaDecode16To06At32Bit_MMX,
      dmaDecode16To08At32Bit_MMX,
      dmaDecode16To10At32Bit_MMX,
      dmaDecode16To12At32Bit_MMX,
      dmaDecode16To14At32Bit_MMX,
      dmaDecode16To16At32Bit_MMX,
      dmaDecode32To18At32Bit_MMX,
      dmaDecode32To20At32Bit_MMX,
      dmaDecode32To22At32Bit_MMX,
      dmaDecode32To24At32Bit_MMX,
      dmaDecode32To26At32Bit_MMX,
      dmaDecode32To28At32Bit_MMX,
      dmaDecode32To30At32Bit_MMX,
      dmaDecode32To32At32Bit_MMX,
      // 22..33: bit-sliced encoders
      dmaEncode02To16From32Bit_MMX,
      dmaEncode04To16From32Bit_MMX,
      dmaEncode06To16From32Bit_MMX,
      dmaEncode08To16From32Bit_MMX,
      dmaEncode06To16From32BitInt_MMX,
      dmaEncode08To16From32BitInt_MMX,
      dmaEncode10To16From32BitInt_MMX,
      dmaEncode16To16From32BitInt_MMX,
      dmaEncode10To16From32Bit_MMX,
      dmaEncode12To16From32Bit_MMX,
      dmaEncode14To16From32Bit_MMX,
      dmaEncode16To16From32Bit_MMX,
      // 34..39: delayed-channel encoders
      dmaEncode08To16From32BitMode0_MMX,
      dmaEncode08To16From32BitMode1_MMX,
      dmaEncode08To16From32BitMode2_MMX,
      dmaEncode08To16From32BitMode3_MMX,
      dmaEncode10To16From32BitOrvista_MMX,
      dmaEncode10To16From32BitOrvistaInt_MMX,
  };
  // The starting entry must be the one that element 0 implements, or all 34 functions shift
  // together.
  static constexpr DmaCodecSet kSet = dmaCodecSetFrom(DmaCodecEntry::kDecode16To02, kFromEntry6);
  return kSet;
}

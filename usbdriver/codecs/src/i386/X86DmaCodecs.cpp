/*
 * Builds the constant codec table of the plain x86 members, with null pointers where a codec has
 * no such member, and returns a reference to it.
 */
#include "X86BitSlicedCodecs.h"
#include "codecs/DmaCodecSets.h"
#include "codecs/PackedPcmCodecs.h"

const DmaCodecSet& x86DmaCodecs() {
  // Element i stands for entry 6 + i. The six nulls keep the later encoders in place: without them
  // the Mode0 encoder, element 28 and so entry 34, would land on entry 28. The list stops at
  // element 32, entry 38.
  static constexpr DmaCodecFn kFromEntry6[] = {
      // 6..21: bit-sliced decoders
      dmaDecode16To02At32Bit_x86,
      dmaDecode16To04At32Bit_x86,
      dmaDecode16To06At32Bit_x86,
      dmaDecode16To08At32Bit_x86,
      dmaDecode16To10At32Bit_x86,
      dmaDecode16To12At32Bit_x86,
      dmaDecode16To14At32Bit_x86,
      dmaDecode16To16At32Bit_x86,
      dmaDecode32To18At32Bit_x86,
      dmaDecode32To20At32Bit_x86,
      dmaDecode32To22At32Bit_x86,
      dmaDecode32To24At32Bit_x86,
      dmaDecode32To26At32Bit_x86,
      dmaDecode32To28At32Bit_x86,
      dmaDecode32To30At32Bit_x86,
      dmaDecode32To32At32Bit_x86,
      // 22..27: encoders up to 8 channels and the interrupt encoders for 6 and 8
      dmaEncode02To16From32Bit_x86,
      dmaEncode04To16From32Bit_x86,
      dmaEncode06To16From32Bit_x86,
      dmaEncode08To16From32Bit_x86,
      dmaEncode06To16From32BitInt_x86,
      dmaEncode08To16From32BitInt_x86,
      // 28..33: none
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      // 34..38: output-mode and Orvista encoders; 39: none
      dmaEncode08To16From32BitMode0_x86,
      dmaEncode08To16From32BitMode1_x86,
      dmaEncode08To16From32BitMode2_x86,
      dmaEncode08To16From32BitMode3_x86,
      dmaEncode10To16From32BitOrvista_x86,
  };
  // The array names nothing before entry 6; unlike the MMX set, this one also goes through
  // withPackedPcmCodecs.
  static constexpr DmaCodecSet kSet = withPackedPcmCodecs(dmaCodecSetFrom(DmaCodecEntry::kDecode16To02, kFromEntry6));
  return kSet;
}

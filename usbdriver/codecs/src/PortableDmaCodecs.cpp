/*
 * Assembles the portable DMA codec set at compile time from the bit-sliced and the packed PCM
 * codecs. initDmaCodecs installs it ahead of the faster sets, so it backs the entries they leave
 * out.
 */
#include "codecs/PortableDmaCodecs.h"

#include "codecs/BitSlicedDecoders.h"
#include "codecs/BitSlicedEncoders.h"
#include "codecs/PackedPcmCodecs.h"

const DmaCodecSet& portableDmaCodecs() {
  // Position decides the entry: element i serves entry 6 + i, so dmaEncode02To16From32Bit, element
  // 16, is entry 22. Inserting or moving a name shifts the ones after it to other entries, and the
  // compiler stays silent because they share one type.
  static constexpr DmaCodecFn kFromEntry6[] = {
      // 6..21: bit-sliced decoders
      dmaDecode16To02At32Bit,
      dmaDecode16To04At32Bit,
      dmaDecode16To06At32Bit,
      dmaDecode16To08At32Bit,
      dmaDecode16To10At32Bit,
      dmaDecode16To12At32Bit,
      dmaDecode16To14At32Bit,
      dmaDecode16To16At32Bit,
      dmaDecode32To18At32Bit,
      dmaDecode32To20At32Bit,
      dmaDecode32To22At32Bit,
      dmaDecode32To24At32Bit,
      dmaDecode32To26At32Bit,
      dmaDecode32To28At32Bit,
      dmaDecode32To30At32Bit,
      dmaDecode32To32At32Bit,
      // 22..33: bit-sliced encoders
      dmaEncode02To16From32Bit,
      dmaEncode04To16From32Bit,
      dmaEncode06To16From32Bit,
      dmaEncode08To16From32Bit,
      dmaEncode06To16From32BitInt,
      dmaEncode08To16From32BitInt,
      dmaEncode10To16From32BitInt,
      dmaEncode16To16From32BitInt,
      dmaEncode10To16From32Bit,
      dmaEncode12To16From32Bit,
      dmaEncode14To16From32Bit,
      dmaEncode16To16From32Bit,
      // 34..39: delayed-channel encoders
      dmaEncode08To16From32BitMode0,
      dmaEncode08To16From32BitMode1,
      dmaEncode08To16From32BitMode2,
      dmaEncode08To16From32BitMode3,
      dmaEncode10To16From32BitOrvista,
      dmaEncode10To16From32BitOrvistaInt,
  };
  // The entry named here must be that of the list's first element. Static storage keeps the
  // returned reference valid after the call.
  static constexpr DmaCodecSet kSet = withPackedPcmCodecs(dmaCodecSetFrom(DmaCodecEntry::kDecode16To02, kFromEntry6));
  return kSet;
}

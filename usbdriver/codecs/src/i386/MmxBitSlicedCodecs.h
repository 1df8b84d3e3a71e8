// The MMX/SSE members of the bit-sliced codecs: MMX registers with the SSE integer instructions
// (word shuffle, word insert, byte-mask extraction). Same behaviour as the portable members of the
// same name without the suffix. Each ends with the MMX state empty; the caller brackets its batch with
// the codec table's save and restore hooks.
#pragma once

#include "codecs/DmaCodecArgs.h"

ULONG dmaDecode16To02At32Bit_MMX(DmaCodecArgs* args);
ULONG dmaDecode16To04At32Bit_MMX(DmaCodecArgs* args);
ULONG dmaDecode16To06At32Bit_MMX(DmaCodecArgs* args);
ULONG dmaDecode16To08At32Bit_MMX(DmaCodecArgs* args);
ULONG dmaDecode16To10At32Bit_MMX(DmaCodecArgs* args);
ULONG dmaDecode16To12At32Bit_MMX(DmaCodecArgs* args);
ULONG dmaDecode16To14At32Bit_MMX(DmaCodecArgs* args);
ULONG dmaDecode16To16At32Bit_MMX(DmaCodecArgs* args);
ULONG dmaDecode32To18At32Bit_MMX(DmaCodecArgs* args);
ULONG dmaDecode32To20At32Bit_MMX(DmaCodecArgs* args);
ULONG dmaDecode32To22At32Bit_MMX(DmaCodecArgs* args);
ULONG dmaDecode32To24At32Bit_MMX(DmaCodecArgs* args);
ULONG dmaDecode32To26At32Bit_MMX(DmaCodecArgs* args);
ULONG dmaDecode32To28At32Bit_MMX(DmaCodecArgs* args);
ULONG dmaDecode32To30At32Bit_MMX(DmaCodecArgs* args);
ULONG dmaDecode32To32At32Bit_MMX(DmaCodecArgs* args);

ULONG dmaEncode02To16From32Bit_MMX(DmaCodecArgs* args);
ULONG dmaEncode04To16From32Bit_MMX(DmaCodecArgs* args);
ULONG dmaEncode06To16From32Bit_MMX(DmaCodecArgs* args);
ULONG dmaEncode08To16From32Bit_MMX(DmaCodecArgs* args);
ULONG dmaEncode06To16From32BitInt_MMX(DmaCodecArgs* args);
ULONG dmaEncode08To16From32BitInt_MMX(DmaCodecArgs* args);
ULONG dmaEncode10To16From32BitInt_MMX(DmaCodecArgs* args);
ULONG dmaEncode16To16From32BitInt_MMX(DmaCodecArgs* args);
ULONG dmaEncode10To16From32Bit_MMX(DmaCodecArgs* args);
ULONG dmaEncode12To16From32Bit_MMX(DmaCodecArgs* args);
ULONG dmaEncode14To16From32Bit_MMX(DmaCodecArgs* args);
ULONG dmaEncode16To16From32Bit_MMX(DmaCodecArgs* args);
ULONG dmaEncode08To16From32BitMode0_MMX(DmaCodecArgs* args);
ULONG dmaEncode08To16From32BitMode1_MMX(DmaCodecArgs* args);
ULONG dmaEncode08To16From32BitMode2_MMX(DmaCodecArgs* args);
ULONG dmaEncode08To16From32BitMode3_MMX(DmaCodecArgs* args);
ULONG dmaEncode10To16From32BitOrvista_MMX(DmaCodecArgs* args);
ULONG dmaEncode10To16From32BitOrvistaInt_MMX(DmaCodecArgs* args);

// The plain x86 members of the bit-sliced codecs, written in i386 assembly. Same behaviour as the
// portable members of the same name without the suffix; they also write the record's scratch and
// counter words.
#pragma once

#include "codecs/DmaCodecArgs.h"

extern "C" {

ULONG dmaDecode16To02At32Bit_x86(DmaCodecArgs* args);
ULONG dmaDecode16To04At32Bit_x86(DmaCodecArgs* args);
ULONG dmaDecode16To06At32Bit_x86(DmaCodecArgs* args);
ULONG dmaDecode16To08At32Bit_x86(DmaCodecArgs* args);
ULONG dmaDecode16To10At32Bit_x86(DmaCodecArgs* args);
ULONG dmaDecode16To12At32Bit_x86(DmaCodecArgs* args);
ULONG dmaDecode16To14At32Bit_x86(DmaCodecArgs* args);
ULONG dmaDecode16To16At32Bit_x86(DmaCodecArgs* args);
ULONG dmaDecode32To18At32Bit_x86(DmaCodecArgs* args);
ULONG dmaDecode32To20At32Bit_x86(DmaCodecArgs* args);
ULONG dmaDecode32To22At32Bit_x86(DmaCodecArgs* args);
ULONG dmaDecode32To24At32Bit_x86(DmaCodecArgs* args);
ULONG dmaDecode32To26At32Bit_x86(DmaCodecArgs* args);
ULONG dmaDecode32To28At32Bit_x86(DmaCodecArgs* args);
ULONG dmaDecode32To30At32Bit_x86(DmaCodecArgs* args);
ULONG dmaDecode32To32At32Bit_x86(DmaCodecArgs* args);

ULONG dmaEncode02To16From32Bit_x86(DmaCodecArgs* args);
ULONG dmaEncode04To16From32Bit_x86(DmaCodecArgs* args);
ULONG dmaEncode06To16From32Bit_x86(DmaCodecArgs* args);
ULONG dmaEncode08To16From32Bit_x86(DmaCodecArgs* args);
ULONG dmaEncode06To16From32BitInt_x86(DmaCodecArgs* args);
ULONG dmaEncode08To16From32BitInt_x86(DmaCodecArgs* args);
ULONG dmaEncode08To16From32BitMode0_x86(DmaCodecArgs* args);
ULONG dmaEncode08To16From32BitMode1_x86(DmaCodecArgs* args);
ULONG dmaEncode08To16From32BitMode2_x86(DmaCodecArgs* args);
ULONG dmaEncode08To16From32BitMode3_x86(DmaCodecArgs* args);
ULONG dmaEncode10To16From32BitOrvista_x86(DmaCodecArgs* args);

}  // extern "C"

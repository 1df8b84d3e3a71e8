// Plain x86 members of the bit-sliced decoders, entries 6..21.
//
// Each lane word is loaded four lane bytes (or two 16-bit lane words) at a time into %esi and shifted
// out one bit at a time through the carry flag into one eight-bit register per channel: %al, %ah,
// %bl, %bh, %cl, %ch, %dl, %dh take lane bits 0..7. After 8 lane words a register holds one byte of
// its channel's sample (lanes 0..7: bits 31..24, 8..15: bits 23..16, 16..23: bits 15..8), which is
// stored once; the lowest byte of every sample is written as 0. Frame width 32 takes lane bits 0..7
// from the low bytes of the lane words and lane bits 8..15 from the high bytes in a second pass.
//
// The frame counter is kept in the record's counter word; %edi walks the input block, %ebp the host
// samples.

#include "X86CodecCall.inc"

// Lane bit `index` of the lane in the low byte of %esi into channel register `reg`, if index < count.
.macro TAKE_BIT index, count, reg
  .if \index < \count
    shrl $1, %esi
    adcb \reg, \reg
  .endif
.endm

// Lane bits 0..count-1 of the low byte of %esi into the channel registers, then `skip` more bits
// dropped, which brings the next lane to the low byte.
.macro TAKE_LANE count, skip
  TAKE_BIT 0, \count, %al
  TAKE_BIT 1, \count, %ah
  TAKE_BIT 2, \count, %bl
  TAKE_BIT 3, \count, %bh
  TAKE_BIT 4, \count, %cl
  TAKE_BIT 5, \count, %ch
  TAKE_BIT 6, \count, %dl
  TAKE_BIT 7, \count, %dh
  .if \skip
    shrl $\skip, %esi
  .endif
.endm

.macro STORE_BYTE index, count, reg, offset
  .if \index < \count
    movb \reg, (\offset+8*\index)(%ebp)
  .endif
.endm

// Channel registers 0..count-1 into the bytes at offset, offset + 8, ... of the host samples: the
// same byte of the samples of one half's channels.
.macro STORE_BYTES count, offset
  STORE_BYTE 0, \count, %al, \offset
  STORE_BYTE 1, \count, %ah, \offset
  STORE_BYTE 2, \count, %bl, \offset
  STORE_BYTE 3, \count, %bh, \offset
  STORE_BYTE 4, \count, %cl, \offset
  STORE_BYTE 5, \count, %ch, \offset
  STORE_BYTE 6, \count, %dl, \offset
  STORE_BYTE 7, \count, %dh, \offset
.endm

// Frame width 16: lanes 8 x group .. 8 x group + 7 of a half into sample byte 3 - group of its
// `count` channels.
.macro DECODE_GROUP16 half, group, count
  movl (32*\half+8*\group)(%edi), %esi
  TAKE_LANE \count, (8-\count)
  TAKE_LANE \count, (8-\count)
  TAKE_LANE \count, (8-\count)
  TAKE_LANE \count, 0
  movl (32*\half+8*\group+4)(%edi), %esi
  TAKE_LANE \count, (8-\count)
  TAKE_LANE \count, (8-\count)
  TAKE_LANE \count, (8-\count)
  TAKE_LANE \count, 0
  STORE_BYTES \count, (4*\half+3-\group)
.endm

// Frame width 32, lane bits 0..7: the low bytes of lanes 8 x group .. 8 x group + 7.
.macro DECODE_GROUP32_LOW half, group
  .irp pair, 0, 1, 2, 3
    movl (64*\half+16*\group+4*\pair)(%edi), %esi
    TAKE_LANE 8, 8
    TAKE_LANE 8, 0
  .endr
  STORE_BYTES 8, (4*\half+3-\group)
.endm

// Frame width 32, lane bits 8..8 + count - 1: the high bytes, into channels 16 + 2k + half.
.macro DECODE_GROUP32_HIGH half, group, count
  .irp pair, 0, 1, 2, 3
    movl (64*\half+16*\group+4*\pair)(%edi), %esi
    shrl $8, %esi
    TAKE_LANE \count, (16-\count)
    TAKE_LANE \count, 0
  .endr
  STORE_BYTES \count, (64+4*\half+3-\group)
.endm

.macro CLEAR_LOW_BYTES channels
  .irp channel, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31
    .if \channel < \channels
      movb $0, (4*\channel)(%ebp)
    .endif
  .endr
.endm

.macro DECODE_FRAME16 channels
  .irp half, 0, 1
    .irp group, 0, 1, 2
      DECODE_GROUP16 \half, \group, (\channels/2)
    .endr
  .endr
  CLEAR_LOW_BYTES \channels
.endm

.macro DECODE_FRAME32 channels
  .irp half, 0, 1
    .irp group, 0, 1, 2
      DECODE_GROUP32_LOW \half, \group
      DECODE_GROUP32_HIGH \half, \group, (\channels/2-8)
    .endr
  .endr
  CLEAR_LOW_BYTES \channels
.endm

// One decoder: 512 / (4 x width) frames of `channels` host samples per block.
.macro DECODER name, width, channels
  CODEC_BEGIN \name
  movl SOURCE(%eax), %edi
  movl DESTINATION(%eax), %ebp
  testl %edi, %edi
  jz 8f
  testl %ebp, %ebp
  jz 8f
  movl $(128/\width), COUNTER(%eax)
1:
  DECODE_FRAME\width \channels
  addl $(4*\width), %edi
  addl $(4*\channels), %ebp
  movl RECORD, %eax
  decl COUNTER(%eax)
  jnz 1b
  CODEC_END \name, ((128/\width)*\channels)
.endm

  .text
  DECODER dmaDecode16To02At32Bit_x86, 16, 2
  DECODER dmaDecode16To04At32Bit_x86, 16, 4
  DECODER dmaDecode16To06At32Bit_x86, 16, 6
  DECODER dmaDecode16To08At32Bit_x86, 16, 8
  DECODER dmaDecode16To10At32Bit_x86, 16, 10
  DECODER dmaDecode16To12At32Bit_x86, 16, 12
  DECODER dmaDecode16To14At32Bit_x86, 16, 14
  DECODER dmaDecode16To16At32Bit_x86, 16, 16
  DECODER dmaDecode32To18At32Bit_x86, 32, 18
  DECODER dmaDecode32To20At32Bit_x86, 32, 20
  DECODER dmaDecode32To22At32Bit_x86, 32, 22
  DECODER dmaDecode32To24At32Bit_x86, 32, 24
  DECODER dmaDecode32To26At32Bit_x86, 32, 26
  DECODER dmaDecode32To28At32Bit_x86, 32, 28
  DECODER dmaDecode32To30At32Bit_x86, 32, 30
  DECODER dmaDecode32To32At32Bit_x86, 32, 32

  .section .note.GNU-stack, "", @progbits

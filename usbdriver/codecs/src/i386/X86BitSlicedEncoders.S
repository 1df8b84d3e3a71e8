// Plain x86 members of the bit-sliced encoders, entries 22..27 and 34..38.
//
// Per half, the host words of its device channels 2k + half, k = 1..4, are held in %ebx, %ecx, %edx
// and %ebp. Each lane byte starts empty in %al; the top bit of each held word, highest channel
// first, is shifted out through the carry flag and into the byte, then the bit-0 channel's bit
// 31 - j is tested in place in the source (bt) and shifted in last. The 24 lane bytes of a half are
// unrolled; the frame loop counts down in the record's counter word.
//
// The delayed layouts keep their held sample in scratch word 4; %esi walks the host samples, %edi the
// output.

#include "X86CodecCall.inc"

#define HELD 28

// The held sample as a half's source operand; ENCODE_HALF loads the record into %eax first.
#define HELD_SAMPLE HELD(%eax)

#define OUTPUT_BLOCK_DWORDS 120
#define FRAME_BYTES 48
#define HALF_BYTES 24
#define GAP_BYTES 2

// The top bit of reg into the lane byte, if the half has this channel.
.macro SHIFT_IN source, reg
  .ifnb \source
    addl \reg, \reg
    adcb %al, %al
  .endif
.endm

.macro LOAD_CHANNEL source, reg
  .ifnb \source
    movl \source, \reg
  .endif
.endm

// Half `half` of the frame at (%edi) from the frame at (%esi): the bit-0 channel is host channel
// `half`, channels k = 1..4 come from s1..s4 (blank: the half has no such channel).
.macro ENCODE_HALF half, s1, s2, s3, s4
  movl RECORD, %eax
  LOAD_CHANNEL \s1, %ebx
  LOAD_CHANNEL \s2, %ecx
  LOAD_CHANNEL \s3, %edx
  LOAD_CHANNEL \s4, %ebp
  .irp lane, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23
    xorl %eax, %eax
    SHIFT_IN \s4, %ebp
    SHIFT_IN \s3, %edx
    SHIFT_IN \s2, %ecx
    SHIFT_IN \s1, %ebx
    btl $(31-\lane), (4*\half)(%esi)
    adcb %al, %al
    movb %al, (HALF_BYTES*\half+\lane)(%edi)
  .endr
.endm

// One encoder of hostChannels host samples per frame: 10 frames into an output block, or 20 frames
// into an interrupt packet (interrupt = 1) with the gap after frames 8 and 18. delayed: offset in the
// host frame of the sample that device channel 8 carries one frame late (blank: none).
.macro ENCODER name, hostChannels, interrupt, delayed, a1, a2, a3, a4, b1, b2, b3, b4
  CODEC_BEGIN \name
  movl SOURCE(%eax), %esi
  movl DESTINATION(%eax), %edi
  testl %edi, %edi
  jz 8f
  testl %esi, %esi
  jz 7f
  .ifnb \delayed
    movl CARRY(%eax), %ebx
    movl (%ebx), %ebx
    movl %ebx, HELD(%eax)
  .endif
  movl $(10+10*\interrupt), COUNTER(%eax)
1:
  ENCODE_HALF 0, \a1, \a2, \a3, \a4
  ENCODE_HALF 1, \b1, \b2, \b3, \b4
  movl RECORD, %eax
  .ifnb \delayed
    movl \delayed(%esi), %ebx
    movl %ebx, HELD(%eax)
  .endif
  addl $(4*\hostChannels), %esi
  addl $FRAME_BYTES, %edi
  decl COUNTER(%eax)
  jz 6f
  .if \interrupt
    cmpl $11, COUNTER(%eax)
    je 5f
    cmpl $1, COUNTER(%eax)
    jne 1b
5:
    addl $GAP_BYTES, %edi
  .endif
  jmp 1b
6:
  .ifnb \delayed
    movl HELD(%eax), %ebx
    movl CARRY(%eax), %ecx
    movl %ebx, (%ecx)
  .endif
  jmp 8f
7:
  .if \interrupt == 0
    xorl %eax, %eax
    movl $OUTPUT_BLOCK_DWORDS, %ecx
    rep stosl
  .endif
  CODEC_END \name, ((10+10*\interrupt)*\hostChannels*4)
.endm

// Output mode m: device channel 8 the held host channel 2m + 1, device channel 9 host channel 2m.
.macro MODE_ENCODER name, mode
  ENCODER \name, 8, 0, (8*\mode+4), 8(%esi), 16(%esi), 24(%esi), HELD_SAMPLE, 12(%esi), 20(%esi), 28(%esi), (8*\mode)(%esi)
.endm

  .text
  ENCODER dmaEncode02To16From32Bit_x86, 2, 0
  ENCODER dmaEncode04To16From32Bit_x86, 4, 0, , 8(%esi), , , , 12(%esi)
  ENCODER dmaEncode06To16From32Bit_x86, 6, 0, , 8(%esi), 16(%esi), , , 12(%esi), 20(%esi)
  ENCODER dmaEncode08To16From32Bit_x86, 8, 0, , 8(%esi), 16(%esi), 24(%esi), , 12(%esi), 20(%esi), 28(%esi)
  ENCODER dmaEncode06To16From32BitInt_x86, 6, 1, , 8(%esi), 16(%esi), , , 12(%esi), 20(%esi)
  ENCODER dmaEncode08To16From32BitInt_x86, 8, 1, , 8(%esi), 16(%esi), 24(%esi), , 12(%esi), 20(%esi), 28(%esi)
  MODE_ENCODER dmaEncode08To16From32BitMode0_x86, 0
  MODE_ENCODER dmaEncode08To16From32BitMode1_x86, 1
  MODE_ENCODER dmaEncode08To16From32BitMode2_x86, 2
  MODE_ENCODER dmaEncode08To16From32BitMode3_x86, 3
  // Orvista: device channel 8 the held host channel 9, device channel 9 host channel 8.
  ENCODER dmaEncode10To16From32BitOrvista_x86, 10, 0, 36, 8(%esi), 16(%esi), 24(%esi), HELD_SAMPLE, 12(%esi), 20(%esi), 28(%esi), 32(%esi)

  .section .note.GNU-stack, "", @progbits

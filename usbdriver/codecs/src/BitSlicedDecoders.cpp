/*
 * Turns blocks of bit-sliced input frames into interleaved host samples of 32 bits, audio in the
 * top 24. The entry points only fix the channel count and frame width as template arguments, so
 * one block loop serves them all. That loop decodes each frame as two halves, the first giving the
 * even host words and the second the odd ones, and copies the finished frame out. Nothing is kept
 * between calls.
 */
#include "codecs/BitSlicedDecoders.h"

#include <cstring>

#include "BitTranspose.h"
#include "codecs/BitSlicedFrame.h"
#include "codecs/DmaCodecPrologue.h"

namespace {

using namespace bitsliced;

// Decodes one input half into host words 2k + half of a frame, k < Channels / 2. Lane words 0..7,
// 8..15 and 16..23 give bits 31..24, 23..16 and 15..8; a 16-bit lane holds channels 0..7 of the half
// in its low byte and 8..15 in its high byte.
template <ULONG Channels, ULONG FrameWidth>
void decodeHalf(const BYTE* lanes, ULONG half, ULONG* words) {
  constexpr ULONG kLaneBytes = laneBytes(FrameWidth);
  // Byte k of sampleBytes[g][p] is byte g (from the top) of the sample of half channel 8p + k.
  std::uint64_t sampleBytes[3][kLaneBytes];
  for (ULONG group = 0; group < 3; ++group) {
    for (ULONG part = 0; part < kLaneBytes; ++part) {
      sampleBytes[group][part] = transposeBits8x8(laneMatrix<kLaneBytes>(lanes + group * 8 * kLaneBytes, part));
    }
  }
  for (ULONG k = 0; k < Channels / 2; ++k) {
    const ULONG part = k / 8;
    const ULONG shift = 8 * (k % 8);
    // The low 8 bits stay 0: sample bytes 0x12, 0x34, 0x56 give 0x12345600. With k = 9 and half =
    // 1, part 1 and shift 8 select the bytes for word 19.
    words[2 * k + half] = static_cast<ULONG>((sampleBytes[0][part] >> shift) & 0xFF) << 24 |
                          static_cast<ULONG>((sampleBytes[1][part] >> shift) & 0xFF) << 16 |
                          static_cast<ULONG>((sampleBytes[2][part] >> shift) & 0xFF) << 8;
  }
}

template <ULONG Channels, ULONG FrameWidth>
ULONG decodeBlock(DmaCodecArgs* args) {
  // An even count lets the two halves fill every element of the uninitialised words array; the
  // width limit keeps k / 8 inside sampleBytes.
  static_assert(Channels % 2 == 0 && Channels <= FrameWidth);
  constexpr ULONG kFrames = inputFramesPerBlock(FrameWidth);
  constexpr ULONG kCount = kFrames * Channels;
  DmaCodecBuffers buffers;
  if (!takeCodecBuffers(args, buffers)) {
    // The count is the same as after a full decode, so it does not tell a caller whether anything
    // was written.
    return kCount;
  }
  const BYTE* in = buffers.in;
  BYTE* out = buffers.out;
  for (ULONG frame = 0; frame < kFrames; ++frame) {
    ULONG words[Channels];
    decodeHalf<Channels, FrameWidth>(in, 0, words);
    decodeHalf<Channels, FrameWidth>(in + inputHalfBytes(FrameWidth), 1, words);
    // The input advances by whole frames of FrameWidth, the output by Channels words only, so
    // unused device channels leave no gap: 18 channels take 72 bytes per frame.
    std::memcpy(out, words, sizeof(words));
    in += inputFrameBytes(FrameWidth);
    out += sizeof(words);
  }
  return kCount;
}

}  // namespace

ULONG dmaDecode16To02At32Bit(DmaCodecArgs* args) {
  return decodeBlock<2, 16>(args);
}
ULONG dmaDecode16To04At32Bit(DmaCodecArgs* args) {
  return decodeBlock<4, 16>(args);
}
ULONG dmaDecode16To06At32Bit(DmaCodecArgs* args) {
  return decodeBlock<6, 16>(args);
}
ULONG dmaDecode16To08At32Bit(DmaCodecArgs* args) {
  return decodeBlock<8, 16>(args);
}
ULONG dmaDecode16To10At32Bit(DmaCodecArgs* args) {
  return decodeBlock<10, 16>(args);
}
ULONG dmaDecode16To12At32Bit(DmaCodecArgs* args) {
  return decodeBlock<12, 16>(args);
}
ULONG dmaDecode16To14At32Bit(DmaCodecArgs* args) {
  return decodeBlock<14, 16>(args);
}
ULONG dmaDecode16To16At32Bit(DmaCodecArgs* args) {
  return decodeBlock<16, 16>(args);
}

// From 18 channels on, a half has more than 8 channels and the second lane byte is needed; here it
// supplies only k = 8, words 16 and 17.
ULONG dmaDecode32To18At32Bit(DmaCodecArgs* args) {
  return decodeBlock<18, 32>(args);
}
ULONG dmaDecode32To20At32Bit(DmaCodecArgs* args) {
  return decodeBlock<20, 32>(args);
}
ULONG dmaDecode32To22At32Bit(DmaCodecArgs* args) {
  return decodeBlock<22, 32>(args);
}
ULONG dmaDecode32To24At32Bit(DmaCodecArgs* args) {
  return decodeBlock<24, 32>(args);
}
ULONG dmaDecode32To26At32Bit(DmaCodecArgs* args) {
  return decodeBlock<26, 32>(args);
}
ULONG dmaDecode32To28At32Bit(DmaCodecArgs* args) {
  return decodeBlock<28, 32>(args);
}
ULONG dmaDecode32To30At32Bit(DmaCodecArgs* args) {
  return decodeBlock<30, 32>(args);
}
ULONG dmaDecode32To32At32Bit(DmaCodecArgs* args) {
  return decodeBlock<32, 32>(args);
}

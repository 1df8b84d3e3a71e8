// Sizes and positions of the bit-sliced frame and of the blocks and packets built from it.
//
// A frame is half A (even device channels) followed by half B (odd device channels). Lane word j of
// a half (j = 0..23) carries bit 31 - j of the host word of each channel; bit k of a lane word belongs
// to device channel 2k in half A and 2k + 1 in half B. Frame width 16 uses byte lanes (8 channels per
// half), frame width 32 uses 16-bit little-endian lanes (16 channels per half). A host sample is a
// signed 32-bit word with its 24-bit sample in bits 31..8; host buffers are interleaved.
#pragma once

#include "platform/WinTypes.h"

namespace bitsliced {

inline constexpr ULONG kDataLanes = 24;

// Input (device to host): each half holds 24 data lane words and 8 spare lane words.
inline constexpr ULONG kInputBlockBytes = 512;
inline constexpr ULONG kInputSpareLanes = 8;

// Frame width 16 (byte lanes) or 32 (16-bit lanes) of an input stream; output always uses width 16.
constexpr ULONG laneBytes(ULONG frameWidth) {
  return frameWidth / 16;
}
constexpr ULONG inputHalfBytes(ULONG frameWidth) {
  return (kDataLanes + kInputSpareLanes) * laneBytes(frameWidth);
}
constexpr ULONG inputFrameBytes(ULONG frameWidth) {
  return 2 * inputHalfBytes(frameWidth);
}
constexpr ULONG inputFramesPerBlock(ULONG frameWidth) {
  return kInputBlockBytes / inputFrameBytes(frameWidth);
}

// Output (host to device): frame width 16, 24 lane bytes per half, no spare lanes.
inline constexpr ULONG kOutputHalfBytes = kDataLanes;
inline constexpr ULONG kOutputFrameBytes = 2 * kOutputHalfBytes;

// Output block: 10 frames at the start of a 512-byte bulk block, whose bytes 480 and up belong to
// the bulk output path.
inline constexpr ULONG kOutputBlockFrames = 10;
inline constexpr ULONG kOutputBlockBytes = kOutputBlockFrames * kOutputFrameBytes;

// Interrupt output packet: 20 frames with a 2-byte gap after frame 8 and after frame 18. Each gap is
// a side byte and 0xFD, filled by the interrupt output path; the encoders never write them.
inline constexpr ULONG kInterruptPacketFrames = 20;
inline constexpr ULONG kInterruptPacketBytes = 964;
inline constexpr ULONG kInterruptSideByte0 = 432;
inline constexpr ULONG kInterruptSideByte1 = 914;
inline constexpr ULONG kInterruptGapBytes = 2;

// Byte offset of frame f (0..19) in an interrupt output packet.
constexpr ULONG interruptFrameOffset(ULONG frame) {
  return frame * kOutputFrameBytes + (frame >= 9 ? kInterruptGapBytes : 0) + (frame >= 19 ? kInterruptGapBytes : 0);
}
static_assert(interruptFrameOffset(9) == kInterruptSideByte0 + kInterruptGapBytes);
static_assert(interruptFrameOffset(19) == kInterruptSideByte1 + kInterruptGapBytes);
static_assert(interruptFrameOffset(19) + kOutputFrameBytes == kInterruptPacketBytes);

// Output forms of the encoders: where each frame of a call goes, and whether a call without source
// writes silence.
struct BlockForm {
  static constexpr ULONG kFrames = kOutputBlockFrames;
  static constexpr bool kSilentOnNullSource = true;
  static constexpr ULONG frameOffset(ULONG frame) { return frame * kOutputFrameBytes; }
};

struct InterruptForm {
  static constexpr ULONG kFrames = kInterruptPacketFrames;
  static constexpr bool kSilentOnNullSource = false;
  static constexpr ULONG frameOffset(ULONG frame) { return interruptFrameOffset(frame); }
};

}  // namespace bitsliced

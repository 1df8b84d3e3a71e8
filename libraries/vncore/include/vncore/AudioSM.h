// AudioSM: the pointer-free shared audio ring block, one layout in every build and width.
//
// The block is written by one party and read by others through shared memory, so its words are
// untrusted: ring operations run on an AudioSMView, which pairs a block with a geometry the caller
// keeps privately (AudioSMView.h). The block itself offers only what needs no geometry.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/Layout.h"
#include "vncore/Result.h"

// A 64-bit word stored as two 32-bit halves, low half first, so the block keeps alignment 4.
struct SharedWord64 {
  std::uint32_t mLow;
  std::uint32_t mHigh;

  std::uint64_t load() const;
  void store(std::uint64_t value);
};

// The ring layout of a channel count, mono channel count and extra bytes per frame.
struct AudioSMGeometry {
  std::uint32_t nChannels = 0;
  std::uint32_t mMonoChannels = 0;
  std::uint32_t mChannelBytes = 0;  // nChannels x 4: the stride of an interleaved frame
  std::uint32_t mExtraBytes = 0;
  std::uint32_t mFrameBytes = 0;  // mChannelBytes + mExtraBytes
  std::uint32_t mRingFrames = 0;  // a multiple of 256, at most 16384
  std::uint32_t mRingBytes = 0;
  std::uint32_t mExtraRingBytes = 0;
  std::uint32_t mExtraRingOffset = 0;  // mRingBytes rounded up to a multiple of 16

  // BadArgument unless channels is 1..32, monoChannels at most 16 and the frame at most 2048 bytes.
  static Core::Result make(std::uint32_t channels, std::uint32_t monoChannels, std::uint32_t extraBytes,
                           AudioSMGeometry& geometry);
  // True when the geometry is the one make gives for its own counts.
  bool isValid() const;

  bool operator==(const AudioSMGeometry&) const = default;
};

struct AudioSM {
  static constexpr std::uint32_t InterleavedBytes = 0x80000;
  static constexpr std::uint32_t MonoRingCount = 16;
  static constexpr std::uint32_t MonoRingSamples = 16384;
  static constexpr std::uint32_t MaxChannels = 32;
  static constexpr std::uint32_t MaxRingFrames = 16384;
  static constexpr std::uint32_t MaxFrameBytes = 2048;

  // Sets the block up: corrects 0 or more than 32 channels to 2 and more than 16 mono channels to
  // 16 (each with its message), derives the geometry, zeroes the positions, the 12 reserved bytes
  // and the rings. A frame above 2048 bytes is refused (BadArgument, block untouched). The geometry
  // written is stored through geometryOut when given.
  Core::Result init(std::uint32_t channels, std::uint32_t monoChannels, std::uint32_t sampleRate,
                    std::uint32_t extraBytesPerFrame, AudioSMGeometry* geometryOut = nullptr);
  // The geometry the block declares, each word read once; BadArgument unless init could have written it.
  Core::Result readGeometry(AudioSMGeometry& geometry) const;

  // The block's channel count word, as stored.
  std::uint32_t getChannelCount() const;
  // Acquire load of the write position.
  std::uint32_t getWritePosition() const;
  // Release store of the write position; nothing else changes.
  void setWritePosition(std::uint32_t frames);
  // mWritePosition + mWriteOffset - cursor: the frames a reader at the cursor may read (modulo 2^32).
  std::uint32_t framesSince(std::uint32_t cursor) const;
  // readPosition += frames; the block is not read.
  static std::uint32_t advanceReadPosition(std::uint32_t& readPosition, std::uint32_t frames);

  // Zeroes the whole interleaved area (with the extra-byte ring) and the mono rings; no position changes.
  void clear();
  void clearMonoRings();

  std::int32_t mInterleaved[InterleavedBytes / sizeof(std::int32_t)];
  std::int32_t mMonoRings[MonoRingCount][MonoRingSamples];
  std::uint32_t mRingFrames;
  std::uint32_t mReserved[3];
  std::uint8_t mReservedArea[4096];
  SharedWord64 mExclusiveTag;    // tag of the client holding exclusive input, 0 when none
  SharedWord64 mExclusiveOwner;  // non-zero while a client file holds exclusive input
  std::uint32_t mWritePosition;  // monotonic, in frames
  std::uint32_t mWriteOffset;    // lead of the latest write beyond mWritePosition
  std::uint32_t mSampleRate;
  std::uint32_t mFrameBytes;
  std::uint32_t nChannels;
  std::uint32_t mChannelBytes;
  std::uint32_t mRingBytes;
  std::uint32_t mMonoChannels;
  std::uint32_t mExtraBytes;
  std::uint32_t mExtraRingBytes;
  std::uint32_t mExtraRingOffset;
};

LAYOUT_SIZE(SharedWord64, 8);
LAYOUT_ALIGN(SharedWord64, 4);
LAYOUT_SIZE(AudioSM, 0x18104C);
LAYOUT_ALIGN(AudioSM, 4);
LAYOUT_OFFSET(AudioSM, mInterleaved, 0x000000);
LAYOUT_OFFSET(AudioSM, mMonoRings, 0x080000);
LAYOUT_OFFSET(AudioSM, mRingFrames, 0x180000);
LAYOUT_OFFSET(AudioSM, mReserved, 0x180004);
LAYOUT_OFFSET(AudioSM, mReservedArea, 0x180010);
LAYOUT_OFFSET(AudioSM, mExclusiveTag, 0x181010);
LAYOUT_OFFSET(AudioSM, mExclusiveOwner, 0x181018);
LAYOUT_OFFSET(AudioSM, mWritePosition, 0x181020);
LAYOUT_OFFSET(AudioSM, mWriteOffset, 0x181024);
LAYOUT_OFFSET(AudioSM, mSampleRate, 0x181028);
LAYOUT_OFFSET(AudioSM, mFrameBytes, 0x18102C);
LAYOUT_OFFSET(AudioSM, nChannels, 0x181030);
LAYOUT_OFFSET(AudioSM, mChannelBytes, 0x181034);
LAYOUT_OFFSET(AudioSM, mRingBytes, 0x181038);
LAYOUT_OFFSET(AudioSM, mMonoChannels, 0x18103C);
LAYOUT_OFFSET(AudioSM, mExtraBytes, 0x181040);
LAYOUT_OFFSET(AudioSM, mExtraRingBytes, 0x181044);
LAYOUT_OFFSET(AudioSM, mExtraRingOffset, 0x181048);

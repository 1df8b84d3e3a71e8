// The packets of one completed isochronous input request, as the input checks and the decoders read them: the
// request's buffer and, per packet, where it lies and how many bytes it holds. The checks may shorten or
// lengthen packets, but never beyond the packet's slot or the buffer.
#pragma once

#include "platform/WinTypes.h"

struct IsocPacketList {
  static constexpr ULONG kMaxPackets = 40;

  struct Packet {
    ULONG mOffset;  // from the start of the buffer
    ULONG mLength;  // bytes received
  };

  UCHAR* mpBuffer = nullptr;
  ULONG mBufferBytes = 0;  // bytes of mpBuffer
  ULONG mSlotBytes = 0;    // bytes the request reserved for each packet from its offset on
  ULONG mCount = 0;        // packets listed; only the first kMaxPackets are read
  Packet mPackets[kMaxPackets] = {};
  ULONG mTotalLength = 0;  // sum of the packet lengths, kept by the checks

  ULONG packetCount() const { return mCount < kMaxPackets ? mCount : kMaxPackets; }
  // Bytes a packet may hold: its slot, cut at the end of the buffer.
  ULONG capacityOf(const Packet& packet) const {
    if (packet.mOffset >= mBufferBytes) {
      return 0;
    }
    const ULONG rest = mBufferBytes - packet.mOffset;
    return mSlotBytes < rest ? mSlotBytes : rest;
  }
};

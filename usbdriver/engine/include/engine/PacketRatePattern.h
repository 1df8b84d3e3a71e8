// Spreads the byte slots of the ZV unit's MIDI and control data over packets: a table of per-packet slot counts
// read cyclically, and a pattern of 0 or 1 per packet that lets 500 packets a second carry a slot, whatever the
// rate. Positions are plain fields without a lock: each user reads from one thread at a time.
#pragma once

#include "platform/WinTypes.h"

class PacketRatePattern {
 public:
  static constexpr ULONG kTableLength = 256;
  static constexpr ULONG kMaxPatternLength = 882;
  static constexpr ULONG kSlotsPerSecond = 500;

  // reset, then build (44100, 8).
  PacketRatePattern();

  // Rewinds the table to its default counts; the flag has no effect.
  void reset(UCHAR flag);
  // The slot pattern for the rate with framesPerPacket frames a packet (2 .. 32, else 8).
  void build(ULONG rate, ULONG framesPerPacket);
  // The next pattern entry (1: the packet carries a slot), wrapping at the pattern length.
  ULONG next();
  // The next table entry; the position wraps after kTableLength reads.
  ULONG nextTableEntry();

  ULONG patternLength() const { return mPatternLength; }
  ULONG patternEntry(ULONG index) const { return index < mPatternLength ? mPattern[index] : 0; }

 private:
  ULONG mMidiByteBudget[kTableLength];
  ULONG mPattern[kMaxPatternLength];
  UCHAR mTablePosition;
  ULONG mPatternPosition;
  ULONG mPatternLength;
};

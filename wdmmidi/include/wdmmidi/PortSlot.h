// PortSlot: the streams of one MIDI port and direction, 16 entries of which null is free. Entries change by
// compare-exchange, so two streams never claim one; deliveries read them at any IRQL.
#pragma once

#include "platform/WinTypes.h"

class DMusStream;

class PortSlot {
 public:
  static constexpr ULONG kStreams = 16;

  // Stores the stream in the first free entry; false when all are taken.
  bool add(DMusStream* stream);
  // Clears the entry that holds the stream; false when none does.
  bool remove(DMusStream* stream);
  // Any IRQL <= DISPATCH_LEVEL: the bytes to every stream of the slot, in entry order.
  void deliver(const UCHAR* bytes, ULONG length);

 private:
  DMusStream* mStreams[kStreams] = {};
};

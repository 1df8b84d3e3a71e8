// A codec table filled with the portable set, through which the tests call every entry.
#pragma once

#include "codecs/DmaCodecTable.h"
#include "codecs/PortableDmaCodecs.h"

inline const DmaCodecTable& portableTable() {
  static const DmaCodecTable table = [] {
    DmaCodecTable filled;
    filled.install(portableDmaCodecs());
    return filled;
  }();
  return table;
}

// Calls an entry with the given source, destination and carry pointer.
inline ULONG callEntry(ULONG entry, const void* source, void* destination, ULONG* carry = nullptr) {
  DmaCodecArgs args{};
  args.mpSource = source;
  args.mpDestination = destination;
  args.mpCarry = carry;
  return portableTable().codec(entry)(&args);
}

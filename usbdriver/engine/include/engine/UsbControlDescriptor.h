// One audio-control class-specific descriptor (type 0x24 in an audio-control interface), kept in 128 raw bytes.
// A longer descriptor keeps its first 128 bytes; the parser still moves past all of it.
#pragma once

#include "kernel/ByteReader.h"
#include "kernel/RefObject.h"
#include "platform/WinTypes.h"

class UsbControlDescriptor : public RefObject {
 public:
  static constexpr ULONG kCapacity = 128;

  UsbControlDescriptor() = default;

  // Clears; when the next descriptor is class-specific (0x24), copies up to 128 of its bLength bytes, moves past
  // all of it (at least one byte) and answers true. Otherwise answers false and consumes nothing.
  bool parse(ByteReader& reader);
  // Zeroes the 128 bytes.
  void clear();
  // bClockID of a USB Audio Class 2 clock source (bLength at least 8, subtype 10), logged; else 0.
  UCHAR clockSourceId() const;

  // The 128 bytes.
  const UCHAR* raw() const { return mBytes; }

 protected:
  ~UsbControlDescriptor() override = default;

 private:
  UCHAR mBytes[kCapacity] = {};
};

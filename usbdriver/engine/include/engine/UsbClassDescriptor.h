// One audio-streaming class-specific descriptor: 256 raw bytes exactly as the device sent it (or as a builder
// wrote it), read as a USB Audio Class 1 Type-I format descriptor: bLength, bDescriptorType, bDescriptorSubtype,
// bFormatType, bNrChannels, bSubframeSize, bBitResolution, bSamFreqType, then 3-byte little-endian rates from
// byte 8 (a continuous range: lower bound at 8, upper at 11). A cleared descriptor is no format at all.
#pragma once

#include "devices/DeviceIdentity.h"
#include "kernel/ByteReader.h"
#include "kernel/RefObject.h"
#include "platform/WinTypes.h"
#include "records/HWDeviceInfo.h"

class UsbClassDescriptor : public RefObject {
 public:
  static constexpr ULONG kCapacity = 256;

  UsbClassDescriptor() = default;

  // Clears; when the next descriptor is class-specific (0x24), copies its bLength bytes, moves past it (at least
  // one byte) and answers true. Otherwise answers false and consumes nothing.
  bool parse(ByteReader& reader);
  // Zeroes the 256 bytes.
  void clear();

  // The readers answer 0 or false unless the descriptor is a Type-I format (subtype 2, format type 1).
  bool isFormatTypeI() const;
  // A Type-I format with bSamFreqType 0: a rate range.
  bool isContinuous() const;
  ULONG resolution() const;
  ULONG channels() const;
  // The discrete rates held: bSamFreqType, bounded by the rates that fit in bLength.
  ULONG rateCount() const;
  // Discrete rate index; 0 for a range or an index at or above rateCount.
  ULONG rateAt(ULONG index) const;
  // Bounds of a range; 0 for a discrete format.
  ULONG lowerRate() const;
  ULONG upperRate() const;

  // Zeroes the three bytes of discrete rate index (below rateCount); bSamFreqType stays.
  void clearRate(ULONG index);
  // bNrChannels := channels, whatever the descriptor is.
  void setChannels(UCHAR channels);
  // Clears and writes an 8-byte Type-I format without rates; the subframe size follows the resolution (1 up to
  // 8 bits, 2 up to 16, 3 up to 24, 4 up to 32, else 0).
  void buildFormatTypeI(UCHAR channels, UCHAR resolution);
  // Appends the rate at offset bLength and counts it; false, writing nothing, when it would not fit in bLength
  // (at most 82 rates behind an 8-byte head) or bSamFreqType is full.
  bool addSampleRate(ULONG rate);
  // Appends the rates of the set bits in bit order: 32000, 44100, 48000, 88200, 96000, 176400, 192000, 352800,
  // 384000.
  void addSampleRates(ULONG mask);

  // Fills the format part of a device-image entry. W01 lists 32000, 44100 and 48000 and X13 44100 and 48000
  // whatever the descriptor says; every other device the first rateCount rates, at most 16.
  void describeFormat(HWFormatDescription& format, DeviceIdentity identity) const;

  // The 256 bytes.
  const UCHAR* raw() const { return mBytes; }

 protected:
  ~UsbClassDescriptor() override = default;

 private:
  ULONG rateAtOffset(ULONG offset) const;

  UCHAR mBytes[kCapacity] = {};
};

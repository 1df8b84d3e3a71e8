// Isochronous sample converters: plain interleaved PCM of the device (16, 24 or 32 bits per sample,
// in the stream's byte order) to and from host samples (signed 32-bit words, audio left-justified).
#pragma once

#include <cstdint>

// The call record of every converter; destination first.
//
// Input converters: destination = host samples, source = device bytes, count = device bytes.
// Output converters: destination = device bytes, source = host samples, count = device samples
// (frames x device channels).
//
// mCapacity is the number of bytes the destination can hold. A converter converts whole device
// frames only, and only as many as fit in mCapacity; the result counts what it wrote, so a caller
// that advances by the result stays inside its buffer.
struct IsoCodecArgs {
  void* mpDestination;
  const void* mpSource;
  std::uint32_t mCount;
  std::uint32_t mCapacity;
};

// Returns host samples written (input converters) or device bytes written (output converters).
// A null record or a count of 0 converts nothing and returns 0; a null source or destination
// converts nothing and returns what the conversion would have written. Reentrant, stateless, callable
// at DISPATCH_LEVEL.
using IsoCodecFn = std::uint32_t (*)(const IsoCodecArgs* args);

// Input converters. 24-bit orders, first byte to last: standard L M H, _HML H M L, _HLM H L M.
std::uint32_t usbDecode16(const IsoCodecArgs* args);
// One 16-bit channel written twice, as a 2-channel host frame.
std::uint32_t usbDecode16MonoToStereo(const IsoCodecArgs* args);
std::uint32_t usbDecode24(const IsoCodecArgs* args);
std::uint32_t usbDecode24_HLM(const IsoCodecArgs* args);
std::uint32_t usbDecode24_HML(const IsoCodecArgs* args);
// 2 device channels into 4 host channels, the last two 0.
std::uint32_t usbDecode24Expand2To4(const IsoCodecArgs* args);
// 2 device channels into 6 host channels, the last four 0.
std::uint32_t usbDecode24Expand2To6(const IsoCodecArgs* args);
// 4 device channels into 6 host channels, the last two 0.
std::uint32_t usbDecode24Expand4To6(const IsoCodecArgs* args);
// 32-bit big-endian.
std::uint32_t usbDecode32Msb(const IsoCodecArgs* args);
std::uint32_t usbDecode32(const IsoCodecArgs* args);

// Output converters: 16-bit samples take host bits 31..16, 24-bit samples bits 31..8.
std::uint32_t usbEncode16(const IsoCodecArgs* args);
// Groups of 8 samples in the host order 0, 2, 4, 6, 1, 3, 5, 7; a tail shorter than 8 samples is
// written in the same way, its even positions first, then its odd ones.
std::uint32_t usbEncode16Block4(const IsoCodecArgs* args);
std::uint32_t usbEncode24STD(const IsoCodecArgs* args);
// The two samples of each pair exchanged: h1, h0, h3, h2, ...
std::uint32_t usbEncode24STD_Swap(const IsoCodecArgs* args);
std::uint32_t usbEncode24_HLM(const IsoCodecArgs* args);
std::uint32_t usbEncode24_HML(const IsoCodecArgs* args);
// Channel maps, 24-bit standard order: device frame built from a host frame of 4 or 6 channels.
// h0, h1 of 4 host channels.
std::uint32_t usbEncode24Map4To2(const IsoCodecArgs* args);
// h0, h1, h0, h1 of 4 host channels.
std::uint32_t usbEncode24Map4To4Dup12(const IsoCodecArgs* args);
// h2, h3, h0, h1 of 4 host channels.
std::uint32_t usbEncode24Map4To4Swap(const IsoCodecArgs* args);
// h2, h3, h2, h3 of 4 host channels.
std::uint32_t usbEncode24Map4To4Dup34(const IsoCodecArgs* args);
// h0, h1 of 6 host channels.
std::uint32_t usbEncode24Map6To2(const IsoCodecArgs* args);
// h0, h1, h2, h3 of 6 host channels.
std::uint32_t usbEncode24Map6To4(const IsoCodecArgs* args);
// 32-bit big-endian.
std::uint32_t usbEncode32Msb(const IsoCodecArgs* args);
std::uint32_t usbEncode32(const IsoCodecArgs* args);

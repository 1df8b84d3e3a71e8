// One request block of an interrupt audio stream: a request packet reused for every transfer and the transfer's
// URB followed by its data, in one physically contiguous allocation below 4 GiB, with the packet and transfer
// sizes of the stream's format.
//
// The use count goes 0 -> 1 (claim) and 1 -> 0 (release) only by compare-and-swap. Once a packet is sent its
// completion routine is the one releaser. Preparation and freeing at PASSIVE_LEVEL; the rest up to
// DISPATCH_LEVEL.
#pragma once

#include <atomic>

#include "engine/ContiguousBuffer.h"
#include "nt/Irp.h"
#include "platform/WinTypes.h"
#include "usb/Urb.h"

class UsbEndpoint;
class VLDevice;

class AudioInterruptRB {
 public:
  static constexpr ULONG kDataBytes = 262144;
  static constexpr ULONG kUrbBytes = (sizeof(_URB_BULK_OR_INTERRUPT_TRANSFER) + 7) & ~ULONG{7};
  // The head of every packet of the headered format.
  static constexpr ULONG kHeaderBytes = 32;
  static constexpr ULONG kMicroframesPerMs = 8;
  static constexpr ULONG kMaxMilliseconds = 5;

  // What setFormat sizes the packets from. framesPerBlock 0: class-style packets of rate / 8000 + 1 frames of
  // channels x bytesPerSample bytes; else packets of endpointBytes holding framesPerBlock frames. headered adds
  // the head to every packet.
  struct Format {
    ULONG rate = 44100;
    ULONG channels = 2;
    ULONG framesPerBlock = 0;
    ULONG bytesPerSample = 4;
    ULONG endpointBytes = 512;
    bool headered = false;
  };

  AudioInterruptRB() = default;
  ~AudioInterruptRB();
  AudioInterruptRB(const AudioInterruptRB&) = delete;
  AudioInterruptRB& operator=(const AudioInterruptRB&) = delete;

  void init(VLDevice* owner) { mpOwner = owner; }
  // A packet of stackSize locations once; false without pipe or when one is already allocated.
  bool allocateIrp(CCHAR stackSize, UsbEndpoint* pipe);
  // PASSIVE_LEVEL: sizes for format and milliseconds, memory taken once and zeroed, the URB set up. A claimed
  // block becomes unusable (no data) until prepared again.
  void prepare(UsbEndpoint* pipe, bool input, const Format& format, ULONG milliseconds);
  // The packet and transfer sizes alone (what prepare computes first).
  void setFormat(const Format& format, ULONG milliseconds);
  // ms held to 1..5; the transfer never exceeds the data area.
  void setTransferMilliSecondsLength(ULONG milliseconds);
  // Claims a free usable block and arms its URB for pipe, resized when milliseconds changed.
  bool use(UsbEndpoint* pipe, ULONG milliseconds);
  void unuse();
  // Cancels the packet of a claimed block; never waits.
  void cancel();
  // PASSIVE_LEVEL: cancel, then packet and memory freed.
  void free();

  VLDevice* owner() const { return mpOwner; }
  PIRP irp() const { return mpIrp; }
  UCHAR* data() const { return mpData; }
  bool hasMemory() const { return mpMemory != nullptr; }
  _URB_BULK_OR_INTERRUPT_TRANSFER& transfer() const;
  LONG useCount() const { return mUseCount.load(); }

  ULONG rate() const { return mFormat.rate; }
  ULONG channels() const { return mFormat.channels; }
  ULONG framesPerBlock() const { return mFormat.framesPerBlock; }
  ULONG samplesPerMicroframe() const { return mSamplesPerMicroframe; }
  ULONG expectedEndpointBytes() const { return mExpectedEndpointBytes; }
  ULONG milliseconds() const { return mMilliseconds; }
  ULONG frames() const { return mFrames; }
  ULONG bytes() const { return mBytes; }
  ULONG packets() const { return mPackets; }

 private:
  void arm(UsbEndpoint* pipe);

  VLDevice* mpOwner = nullptr;
  PIRP mpIrp = nullptr;
  UCHAR* mpMemory = nullptr;
  UCHAR* mpData = nullptr;
  ULONG mTransferFlags = 0;
  std::atomic<LONG> mUseCount{0};
  Format mFormat;
  ULONG mSamplesPerMicroframe = 0;
  ULONG mExpectedEndpointBytes = 0;
  ULONG mMilliseconds = 0;
  ULONG mPackets = 0;
  ULONG mFrames = 0;
  ULONG mBytes = 0;
  ContiguousBuffer mBuffer;
};

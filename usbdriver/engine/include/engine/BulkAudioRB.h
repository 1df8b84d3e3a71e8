// One bulk transfer slot of the bulk audio stream: a request packet reused for every transfer and 256 blocks of
// 512 bytes behind the transfer's URB, in one physically contiguous allocation below 4 GiB.
//
// The use count goes 0 -> 1 (claim) and 1 -> 0 (release) only by compare-and-swap, so a release without a
// claim changes nothing. Once a packet is sent its completion routine is the one releaser; a sender releases
// only a claim whose packet it never sent. The submit sequence, the in-flight sequence and the done flag are
// shared between the completion routine (DISPATCH_LEVEL), the real-time thread and the sender: atomic words.
// Preparation and freeing at PASSIVE_LEVEL; the rest up to DISPATCH_LEVEL.
#pragma once

#include <atomic>

#include "engine/ContiguousBuffer.h"
#include "kernel/SmallByteFifo.h"
#include "nt/Irp.h"
#include "platform/WinTypes.h"
#include "usb/Urb.h"

class UsbEndpoint;
class VLDevice;

class BulkAudioRB {
 public:
  static constexpr ULONG kBlocks = 256;
  static constexpr ULONG kBlockBytes = 512;
  static constexpr ULONG kDataBytes = kBlocks * kBlockBytes;
  static constexpr ULONG kUrbBytes = (sizeof(_URB_BULK_OR_INTERRUPT_TRANSFER) + 7) & ~ULONG{7};
  // Input fill marks at bytes 504..507 and 508..511 of every block, little-endian.
  static constexpr ULONG kFillMarkOffset = 504;
  static constexpr ULONG kFillMarkLow = 0xDEADBEEF;
  static constexpr ULONG kFillMarkHigh = 0xBAADF00D;
  // Output block bytes after the encoded frames.
  static constexpr ULONG kMidiByteOffset = 480;
  static constexpr ULONG kControlByteOffset = 481;
  static constexpr UCHAR kNoMidiByte = 0xFD;
  static constexpr UCHAR kControlByteBits = 0x18;

  BulkAudioRB() = default;
  ~BulkAudioRB();
  BulkAudioRB(const BulkAudioRB&) = delete;
  BulkAudioRB& operator=(const BulkAudioRB&) = delete;

  void init(VLDevice* owner) { mpOwner = owner; }
  // A packet of stackSize locations once, for pipe; true when packet and pipe are present.
  bool allocateIrp(CCHAR stackSize, UsbEndpoint* pipe);
  // PASSIVE_LEVEL: memory taken once and zeroed, the URB set up; a claimed slot becomes unusable (no data)
  // until prepared again. Output slots forget their in-flight sequence too.
  void prepareInBuffer();
  void prepareOutBuffer();
  // Claims a free usable slot and arms it: input with the fill marks in every block, output with byte 480 0xFD
  // and byte 481 the next control byte of fifo (the last one repeated once it runs dry) with bits 3 and 4 set.
  bool useForInput(ULONG sequence);
  bool useForOutput(ULONG sequence, SmallByteFifo* fifo, UCHAR& currentByte);
  void unuse();
  // Cancels the packet of a claimed slot; after a refused cancel waits 10 ms, at PASSIVE_LEVEL only.
  void cancel();
  // PASSIVE_LEVEL: cancel, then packet and memory freed.
  void free();

  VLDevice* owner() const { return mpOwner; }
  UsbEndpoint* pipe() const { return mpPipe; }
  PIRP irp() const { return mpIrp; }
  UCHAR* data() const { return mpData; }
  UCHAR* block(ULONG index) const { return mpData + std::size_t{index} * kBlockBytes; }
  bool hasMemory() const { return mpMemory != nullptr; }
  _URB_BULK_OR_INTERRUPT_TRANSFER& transfer() const;
  LONG useCount() const { return mUseCount.load(); }
  // A block whose two fill marks are both still there has not been received.
  bool blockReceived(ULONG index) const;

  // Sequence numbers: 0 names no transfer.
  ULONG submitSequence() const { return mSubmitSequence.load(); }
  void freeForSubmission() { mSubmitSequence.store(0); }
  ULONG inFlightSequence() const { return mInFlightSequence.load(); }
  void clearInFlightSequence() { mInFlightSequence.store(0); }
  ULONG sequence() const { return mSequence; }
  bool isDone() const { return mDone.load() != 0; }
  void setDone() { mDone.store(1); }

  // Blocks processed by the service, 0..256; the next block that may carry a MIDI byte.
  ULONG mProcessedBlockA = 0;
  ULONG mNextMidiBlock = 0;

 private:
  bool claim();
  void prepare(bool output);
  void arm(ULONG flags);

  UsbEndpoint* mpPipe = nullptr;
  VLDevice* mpOwner = nullptr;
  PIRP mpIrp = nullptr;
  UCHAR* mpMemory = nullptr;
  UCHAR* mpData = nullptr;
  std::atomic<LONG> mUseCount{0};
  std::atomic<ULONG> mSubmitSequence{0};
  std::atomic<ULONG> mInFlightSequence{0};
  ULONG mSequence = 0;
  std::atomic<UCHAR> mDone{0};
  ContiguousBuffer mBuffer;
};

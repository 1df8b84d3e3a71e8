// One interrupt audio stream: five request blocks used round robin on the stream's interrupt endpoint. Bound to
// its endpoint at every start, prepared then, claimed by the completions up to DISPATCH_LEVEL; its blocks are
// freed with it.
#pragma once

#include "engine/AudioInterruptRB.h"
#include "platform/WinTypes.h"

class UsbEndpoint;
class VLDevice;

class InterruptAudio {
 public:
  static constexpr ULONG kBlocks = 5;
  static constexpr ULONG kDefaultPacketBytes = 512;

  explicit InterruptAudio(VLDevice* owner);
  ~InterruptAudio() { term(); }
  InterruptAudio(const InterruptAudio&) = delete;
  InterruptAudio& operator=(const InterruptAudio&) = delete;

  // The endpoint, or null; the packet size is the endpoint's (512 when it reports none).
  void setPipe(UsbEndpoint* endpoint);
  UsbEndpoint* getPipe() const { return mpPipe; }
  ULONG packetSize() const { return mPacketSize; }
  // PASSIVE_LEVEL: a request packet for every block that has none.
  void allocateIrps(CCHAR stackSize);
  // PASSIVE_LEVEL: every block sized for format (its endpoint bytes the stream's packet size); next := 0.
  void prepare(AudioInterruptRB::Format format, ULONG milliseconds);
  // The block at the round-robin index, claimed; null when it is busy (no other is tried) or without a pipe.
  AudioInterruptRB* next(ULONG milliseconds);
  // Cancels every block in flight; never waits.
  void cancelAll();
  // PASSIVE_LEVEL: cancelAll, then polls every 10 ms until no block is in flight.
  void cancelAndWait();
  bool isIdle() const;
  // The configuration went with its endpoints: no pipe.
  void onUnconfigure();
  // PASSIVE_LEVEL: every block freed, no pipe, no owner.
  void term();
  AudioInterruptRB& block(ULONG index) { return mBlocks[index % kBlocks]; }

 private:
  VLDevice* mpOwner;
  AudioInterruptRB mBlocks[kBlocks];
  ULONG mPacketSize = kDefaultPacketBytes;
  ULONG mNext = 0;
  UsbEndpoint* mpPipe = nullptr;
};

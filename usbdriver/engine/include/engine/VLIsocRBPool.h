// The request blocks of one isochronous stream (audio input, audio output, feedback or keep-alive), and the
// pipe their transfers go to. Claims take the first free block in pool order without a lock (VLIsocRB); the
// pending count and the reset are for the stream's control at passive level.
#pragma once

#include "engine/VLIsocRB.h"
#include "platform/WinTypes.h"

class UsbEndpoint;

class VLIsocRBPool {
 public:
  static constexpr LONG kFewestBlocks = 4;
  static constexpr LONG kMostBlocks = 20;

  // init (count).
  explicit VLIsocRBPool(LONG count);
  VLIsocRBPool(const VLIsocRBPool&) = delete;
  VLIsocRBPool& operator=(const VLIsocRBPool&) = delete;

  // count clamped to 4 .. 20; no pipe, full speed.
  void init(LONG count);
  // At passive level, at device start: VLIsocRB::allocate on every block.
  void allocate(UCHAR highSpeed, CCHAR stackSize);
  // Binds the pool to pipe (null unbinds) and sets the blocks up for it: one packet per microframe for a
  // high-speed pool on an interval-1 endpoint. An endpoint whose packets exceed a block's 1024-byte slot is
  // refused: false, logged, and the pool is left without a pipe.
  bool setPipe(UsbEndpoint* pipe);
  UsbEndpoint* pipe() const { return mpPipe; }

  // The first block that prepareIsocRead with the pool's pipe accepts; null when none.
  VLIsocRB* claimForRead(ULONG startFrame, ULONG packets);
  // The first block that claim accepts; null when none.
  VLIsocRB* claimForWrite(ULONG startFrame);
  // Among allocated, completed blocks (use count 0) holding input not taken (idle 0), the one with the lowest
  // start frame, the first on ties; null when none. For the real-time input routine.
  VLIsocRB* oldestCompleted();

  // Every block free and idle. Refused (false, nothing changed) while a block of the pool is in flight.
  bool resetAll();
  // True at the first block in use, with a log line.
  bool hasPending() const;
  // Allocated blocks in use.
  LONG countPending() const;
  // At IRQL <= APC_LEVEL, with no block in flight: frees every block; no blocks, no pipe, full speed.
  void free();

  LONG count() const { return mCount; }
  UCHAR isHighSpeed() const { return mbHighSpeed; }
  // Block index of the pool, null past its count.
  VLIsocRB* block(LONG index);

 private:
  LONG mCount;
  UCHAR mbHighSpeed;
  VLIsocRB mBlocks[kMostBlocks];
  UsbEndpoint* mpPipe;
};

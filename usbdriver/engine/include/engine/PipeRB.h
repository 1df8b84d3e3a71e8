// A reusable request block for one bulk or interrupt transfer of up to a fixed size: its request packet and one
// buffer holding the URB and the data area, allocated once and rewritten for every transfer.
//
// One state word holds the claim (bit 0) and the delete-when-idle mark (bit 1), changed only by compare-and-swap.
// A sender claims the block with use; once the packet is sent, its completion routine is the one releaser and
// calls unuse as the last thing it does with the block. A sender releases a claim itself only when nothing was
// sent. Whichever of unuse and deleteWhenIdle leaves the block marked and unclaimed destroys it, exactly once.
// use, unuse, prepare and cancel run at any IRQL up to DISPATCH_LEVEL.
#pragma once

#include "kernel/RefObject.h"
#include "nt/Irp.h"
#include "platform/WinTypes.h"
#include "usb/Urb.h"

class PipeRB : public RefObject {
 public:
  // The bytes in front of the data area: the transfer's URB.
  static constexpr ULONG kUrbBytes = (sizeof(_URB_BULK_OR_INTERRUPT_TRANSFER) + 7) & ~ULONG{7};

  // The caller allocates the block with new (std::nothrow). A failed allocation leaves a null packet or data.
  PipeRB(void* owner, USHORT dataSize, CCHAR stackSize);

  // Claims a free block and stores tag; false for a claimed or marked block.
  bool use(ULONG tag);
  // Releases the claim; destroys the block when it is marked for deletion.
  void unuse();
  bool isClaimed() const;

  // The packet for a read of min(data size, length) bytes, or null when the block lacks packet or data.
  PIRP prepareRead(ULONG length, HANDLE pipeHandle);
  // The packet for a write of length bytes already in the data area; null as prepareRead, and for a length
  // above the data size.
  PIRP prepareWrite(ULONG length, HANDLE pipeHandle);
  // Cancels the packet of a claimed block. After a refused cancel it waits 10 ms, at PASSIVE_LEVEL only.
  void cancel();
  // Marks (flag 1) or unmarks the block; a marked block that is not claimed is destroyed at once.
  void deleteWhenIdle(UCHAR flag);

  UCHAR* getData() const { return mpData; }
  USHORT dataSize() const { return mDataSize; }
  ULONG tag() const { return mTag; }
  void* owner() const { return mpOwner; }
  PIRP irp() const { return mpIrp; }
  // The URB of the last prepared transfer; its transfer length holds the bytes moved once completed.
  _URB_BULK_OR_INTERRUPT_TRANSFER& transfer() const;

 protected:
  ~PipeRB() override;

 private:
  static constexpr LONG kClaimed = 1;
  static constexpr LONG kMarked = 2;

  PIRP prepare(ULONG length, HANDLE pipeHandle, ULONG flags);

  void* mpOwner;
  UCHAR* mpData;
  volatile LONG mState;
  ULONG mTag;
  ULONG mBufferSize;
  PIRP mpIrp;
  UCHAR* mpBuffer;
  USHORT mDataSize;
};

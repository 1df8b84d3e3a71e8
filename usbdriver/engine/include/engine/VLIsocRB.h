// One isochronous request block: an IRP, an isochronous URB and a contiguous data buffer of one 1024-byte slot
// per packet, allocated at device start and reused for every transfer.
//
// The use count is the block's only guard. A claim moves it from 0 to 1 (compare-and-swap), and the holder of the
// claim alone writes the block. Once a block is sent, its completion routine is its only releaser: it calls unuse
// as the last thing it does with the block. A sender releases a claim only when nothing was sent. unuse never
// lowers the count below 0. Claims, fills and unuse run at any IRQL up to DISPATCH_LEVEL and never wait.
#pragma once

#include "engine/ContiguousBuffer.h"
#include "nt/Irp.h"
#include "platform/WinTypes.h"
#include "usb/Urb.h"

class UsbEndpoint;
class VLKernelDevice;

class VLIsocRB {
 public:
  static constexpr ULONG kFullSpeedPackets = 5;
  static constexpr ULONG kHighSpeedPackets = 8 * kFullSpeedPackets;
  static constexpr ULONG kPacketSlotBytes = 1024;

  VLIsocRB();
  // At IRQL <= APC_LEVEL; the block must not be in flight.
  ~VLIsocRB();
  VLIsocRB(const VLIsocRB&) = delete;
  VLIsocRB& operator=(const VLIsocRB&) = delete;

  // At passive level, at every device start. Sizes the block for the speed (5 packets, 40 at high speed) and
  // allocates its IRP, URB and buffer, keeping those it holds that still fit. A block in use is left as it is.
  // Allocation failures leave the block not allocated (isAllocated false).
  void allocate(UCHAR highSpeed, CCHAR stackSize);
  bool isAllocated() const;
  // Stores the per-microframe flag; false, with a log line, for a block that is not allocated.
  bool initForStream(UCHAR perMicroframe);
  bool isInUse() const;
  LONG useCount() const;

  // Claims the block for a write at startFrame: idle, no packet processed. False when it is in use or has no
  // data buffer.
  bool claim(ULONG startFrame);
  // Claims the block and fills the read form for packets (at most the capacity) of the pipe's packet size.
  // False, with nothing claimed, for a busy block, one without buffer or URB, a pipe without handle, or a packet
  // size above the slot (wMaxPacketSize x transactions > 1024).
  bool prepareIsocRead(ULONG startFrame, ULONG packets, const UsbEndpoint* pipe);
  // For the holder of a claim: fills the write form for packets (at most the capacity) of the given lengths, laid
  // back to back. False, with the URB untouched, when the lengths exceed the data buffer or the pipe has no handle.
  bool prepareIsocWrite(ULONG startFrame, ULONG packets, const ULONG* lengths, const UsbEndpoint* pipe);
  // For the holder of a claim: sends the filled URB to lower with routine as its completion (the block as its
  // context, called on success, error and cancel), after raising outstanding. True when the stack answered
  // STATUS_PENDING; the routine runs in every case once the IRP was sent. A block without IRP or URB is not sent
  // and its claim is released; a block not claimed is refused.
  bool send(PDEVICE_OBJECT lower, VLKernelDevice* owner, PIO_COMPLETION_ROUTINE routine, volatile LONG* outstanding);
  // The completion routine's release, or a sender's when nothing was sent: lowers a positive use count by 1.
  void unuse();
  // Free, idle, frame 0, no packet processed; false (nothing changed) while the block is in use.
  bool reset();
  // At IRQL <= APC_LEVEL: frees the URB, the IRP and the buffer; the block must not be in flight.
  void free();

  void setOwner(VLKernelDevice* owner) { mpOwner = owner; }
  VLKernelDevice* owner() const { return mpOwner; }
  PURB getUrb() const { return mpUrb; }
  PIRP getIrp() const { return mpIrp; }
  USBD_ISO_PACKET_DESCRIPTOR* packets() const { return mpPackets; }
  ULONG capacity() const { return mCapacity; }
  ULONG urbSize() const { return mUrbSize; }
  UCHAR* dataBuffer() const { return mpDataBuffer; }
  ULONG dataBufferSize() const { return mDataBufferSize; }
  ULONG startFrame() const { return mStartFrame; }
  ULONG processedPackets() const { return mProcessedPackets; }
  void setProcessedPackets(ULONG packets) { mProcessedPackets = packets; }
  // Idle: not sent, and holding no input still to be taken.
  UCHAR isIdle() const { return mbIdle; }
  void setIdle(UCHAR idle) { mbIdle = idle != 0 ? 1 : 0; }
  UCHAR isPerMicroframe() const { return mbPerMicroframe; }
  CCHAR stackSize() const { return mStackSize; }

  // The bytes of one read packet of pipe (wMaxPacketSize x transactions); 0 for none.
  static ULONG readPacketSize(const UsbEndpoint* pipe);

 private:
  void allocateIrp(CCHAR stackSize);
  void allocateUrb(ULONG capacity);
  void freeUrb();
  void freeIrp();
  // The fields of the isochronous URB that both forms share.
  _URB_ISOCH_TRANSFER& fillHeader(ULONG startFrame, ULONG packets, HANDLE pipeHandle, ULONG flags, ULONG length);

  VLKernelDevice* mpOwner;
  ULONG mCapacity;
  USBD_ISO_PACKET_DESCRIPTOR* mpPackets;
  ULONG mStartFrame;
  ULONG mProcessedPackets;
  volatile LONG mUseCount;
  PIRP mpIrp;
  PURB mpUrb;
  ULONG mUrbSize;
  UCHAR* mpDataBuffer;
  ULONG mDataBufferSize;
  UCHAR mbIdle;
  UCHAR mbPerMicroframe;
  ContiguousBuffer mBuffer;
  CCHAR mStackSize;
};

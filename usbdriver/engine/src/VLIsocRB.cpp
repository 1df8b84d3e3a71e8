/*
 * Wraps one isochronous USB transfer in a reusable block that owns its IRP, its URB and its data
 * buffer. A block goes round a cycle: allocate builds the resources, claim moves the use count
 * from 0 to 1, a prepare method fills the URB, send passes the IRP to the lower driver, and unuse
 * gives the block back. The use count is shared with the completion side, so it is read and
 * changed atomically. Reads are claimed inside prepareIsocRead, while writes must be claimed
 * before prepareIsocWrite.
 */
#include "engine/VLIsocRB.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "engine/UsbEndpoint.h"
#include "nt/IrpFunctions.h"
#include "platform/Interlocked.h"
#include "usb/UsbIoctl.h"
#include "vncore/Memory.h"
#include "vncore/Trace.h"

VLIsocRB::VLIsocRB()
    : mpOwner(nullptr),
      mCapacity(0),
      mpPackets(nullptr),
      mStartFrame(0),
      mProcessedPackets(0),
      mUseCount(0),
      mpIrp(nullptr),
      mpUrb(nullptr),
      mUrbSize(0),
      mpDataBuffer(nullptr),
      mDataBufferSize(0),
      mbIdle(1),
      mbPerMicroframe(0),
      mStackSize(0) {}

VLIsocRB::~VLIsocRB() {
  free();
}

// A block in use keeps its present resources, since a transfer may still be working on them.
// Failure is not returned: a part that could not be allocated stays null, and isAllocated then
// answers false.
void VLIsocRB::allocate(UCHAR highSpeed, CCHAR stackSize) {
  if (isInUse()) {
    Core::debugPrint("VLIsocRB::allocate - block in use, kept\n");
    return;
  }
  mpOwner = nullptr;
  mStackSize = stackSize;
  mbPerMicroframe = 0;
  mCapacity = highSpeed != 0 ? kHighSpeedPackets : kFullSpeedPackets;
  allocateIrp(stackSize);
  allocateUrb(mCapacity);
  const ULONG bytes = mCapacity * kPacketSlotBytes;
  mpDataBuffer =
      static_cast<UCHAR*>(mBuffer.allocate(ContiguousBuffer::kHighestLow, ContiguousBuffer::kHighestHigh, bytes));
  mDataBufferSize = mpDataBuffer != nullptr ? bytes : 0;
}

void VLIsocRB::allocateIrp(CCHAR stackSize) {
  if (mpIrp != nullptr && mpIrp->StackCount == stackSize) {
    return;
  }
  freeIrp();
  mpIrp = IoAllocateIrp(stackSize, FALSE);
}

// A URB that is already large enough is reused, so mUrbSize can exceed what the present capacity
// needs. mpPackets points into the URB and must be set again whenever the URB is replaced.
void VLIsocRB::allocateUrb(ULONG capacity) {
  const auto bytes = static_cast<ULONG>(GET_ISO_URB_SIZE(capacity));
  if (mpUrb == nullptr || mUrbSize < bytes) {
    freeUrb();
    mpUrb = static_cast<PURB>(Core::alloc(bytes));
    mUrbSize = mpUrb != nullptr ? bytes : 0;
  }
  if (mpUrb != nullptr) {
    std::memset(static_cast<void*>(mpUrb), 0, mUrbSize);
  }
  mpPackets = mpUrb != nullptr ? mpUrb->UrbIsochronousTransfer.IsoPacket : nullptr;
}

void VLIsocRB::freeUrb() {
  Core::free(mpUrb);
  mpUrb = nullptr;
  mUrbSize = 0;
  mpPackets = nullptr;
}

void VLIsocRB::freeIrp() {
  if (mpIrp != nullptr) {
    IoFreeIrp(mpIrp);
    mpIrp = nullptr;
  }
}

bool VLIsocRB::isAllocated() const {
  return mpIrp != nullptr && mpUrb != nullptr && mpDataBuffer != nullptr && mCapacity > 0;
}

// The microframe flag is stored even when the block is not allocated and the answer is false.
bool VLIsocRB::initForStream(UCHAR perMicroframe) {
  mbPerMicroframe = perMicroframe != 0 ? 1 : 0;
  if (!isAllocated()) {
    Core::debugPrint("VLIsocRB::initForStream -  not initialized\n");
    return false;
  }
  return true;
}

bool VLIsocRB::isInUse() const {
  return useCount() > 0;
}

LONG VLIsocRB::useCount() const {
  return __atomic_load_n(&mUseCount, __ATOMIC_SEQ_CST);
}

// The compare-exchange lets one caller win. The fields are written only after it, so a loser
// cannot disturb the winner's values. Setting mbIdle keeps VLIsocRBPool::oldestCompleted from
// reporting the block on the strength of its previous transfer.
bool VLIsocRB::claim(ULONG startFrame) {
  if (mpDataBuffer == nullptr || InterlockedCompareExchange(&mUseCount, 1, 0) != 0) {
    return false;
  }
  mbIdle = 1;
  mStartFrame = startFrame;
  mProcessedPackets = 0;
  return true;
}

ULONG VLIsocRB::readPacketSize(const UsbEndpoint* pipe) {
  return pipe != nullptr ? ULONG{pipe->packetSize()} * pipe->transactions() : 0;
}

// Clears the URB only up to the packet array, whose entries the prepare methods write themselves.
// The header length covers the packets of this transfer, not the capacity. mpUrb must not be null.
_URB_ISOCH_TRANSFER& VLIsocRB::fillHeader(ULONG startFrame, ULONG packets, HANDLE pipeHandle, ULONG flags,
                                          ULONG length) {
  std::memset(static_cast<void*>(mpUrb), 0, offsetof(_URB_ISOCH_TRANSFER, IsoPacket));
  _URB_ISOCH_TRANSFER& request = mpUrb->UrbIsochronousTransfer;
  request.Hdr.Length = static_cast<USHORT>(GET_ISO_URB_SIZE(packets));
  request.Hdr.Function = URB_FUNCTION_ISOCH_TRANSFER;
  request.PipeHandle = static_cast<USBD_PIPE_HANDLE>(pipeHandle);
  request.TransferFlags = flags;
  request.TransferBufferLength = length;
  request.TransferBuffer = mpDataBuffer;
  request.TransferBufferMDL = nullptr;
  request.UrbLink = nullptr;
  request.StartFrame = startFrame;
  request.NumberOfPackets = packets;
  return request;
}

bool VLIsocRB::prepareIsocRead(ULONG startFrame, ULONG packets, const UsbEndpoint* pipe) {
  const ULONG packetSize = readPacketSize(pipe);
  // The claim stands last in the condition, so a refused read leaves the block unclaimed.
  if (pipe == nullptr || pipe->pipeHandle() == nullptr || packetSize > kPacketSlotBytes || mpUrb == nullptr ||
      packets == 0 || !claim(startFrame)) {
    return false;
  }
  const ULONG count = std::min(packets, mCapacity);
  _URB_ISOCH_TRANSFER& request = fillHeader(startFrame, count, pipe->pipeHandle(),
                                            USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK, count * packetSize);
  // Packets lie at a fixed stride: with a packet size of 192, three packets start at 0, 192 and
  // 384, and the transfer length is 576. The slot check above keeps the last one inside the
  // buffer.
  for (ULONG at = 0; at < count; ++at) {
    request.IsoPacket[at] = {at * packetSize, packetSize, USBD_STATUS_SUCCESS};
  }
  return true;
}

// Needs a block already claimed, and a false return leaves that claim in place for the caller to
// release with unuse. Packets beyond the capacity are dropped without notice.
bool VLIsocRB::prepareIsocWrite(ULONG startFrame, ULONG packets, const ULONG* lengths, const UsbEndpoint* pipe) {
  if (!isInUse() || mpUrb == nullptr || mpDataBuffer == nullptr || pipe == nullptr || pipe->pipeHandle() == nullptr ||
      packets == 0 || lengths == nullptr) {
    return false;
  }
  const ULONG count = std::min(packets, mCapacity);
  // Summed in 64 bits so that large lengths cannot wrap round and slip past the size check.
  ULONG64 total = 0;
  for (ULONG at = 0; at < count; ++at) {
    total += lengths[at];
  }
  if (total > mDataBufferSize) {
    Core::debugPrint("VLIsocRB::prepareIsocWrite - %u packets of %u bytes exceed the buffer\n", count,
                     static_cast<ULONG>(std::min<ULONG64>(total, 0xFFFFFFFF)));
    return false;
  }
  _URB_ISOCH_TRANSFER& request =
      fillHeader(startFrame, count, pipe->pipeHandle(), USBD_TRANSFER_DIRECTION_OUT, static_cast<ULONG>(total));
  // Written packets are laid end to end: lengths 176, 176 and 180 give offsets 0, 176 and 352, and
  // a total of 532.
  ULONG offset = 0;
  for (ULONG at = 0; at < count; ++at) {
    request.IsoPacket[at] = {offset, lengths[at], USBD_STATUS_SUCCESS};
    offset += lengths[at];
  }
  return true;
}

// True means the request is pending. False covers a refusal before sending as well as a request
// that finished or failed inside IoCallDriver, where the completion routine has run. A refusal
// over a missing part also releases the claim.
bool VLIsocRB::send(PDEVICE_OBJECT lower, VLKernelDevice* owner, PIO_COMPLETION_ROUTINE routine,
                    volatile LONG* outstanding) {
  if (!isInUse()) {
    return false;
  }
  if (mpIrp == nullptr || mpUrb == nullptr || lower == nullptr || routine == nullptr) {
    unuse();
    return false;
  }
  IoReuseIrp(mpIrp, STATUS_SUCCESS);
  PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(mpIrp);
  next->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
  next->Parameters.DeviceIoControl.IoControlCode = IOCTL_INTERNAL_USB_SUBMIT_URB;
  next->Parameters.Others.Argument1 = mpUrb;
  mpOwner = owner;
  IoSetCompletionRoutine(mpIrp, routine, this, TRUE, TRUE, TRUE);
  if (outstanding != nullptr) {
    // Counted before the call, because completion can run before IoCallDriver returns.
    InterlockedIncrement(outstanding);
  }
  // From here on the block belongs to the completion routine, which may already have released it.
  return IoCallDriver(lower, mpIrp) == STATUS_PENDING;
}

// Retries when another thread changed the count in between, and stops at zero, so a surplus
// release does not make the count negative.
void VLIsocRB::unuse() {
  LONG current = useCount();
  while (current > 0) {
    const LONG seen = InterlockedCompareExchange(&mUseCount, current - 1, current);
    if (seen == current) {
      return;
    }
    current = seen;
  }
}

bool VLIsocRB::reset() {
  if (isInUse()) {
    return false;
  }
  mStartFrame = 0;
  mProcessedPackets = 0;
  mbIdle = 1;
  return true;
}

// The use count is not consulted here, so the caller must make sure that no request is in flight.
void VLIsocRB::free() {
  freeUrb();
  freeIrp();
  mBuffer.free();
  mpDataBuffer = nullptr;
  mDataBufferSize = 0;
  mCapacity = 0;
  mpOwner = nullptr;
}

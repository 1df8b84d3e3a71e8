/*
 * Runs one bulk transfer made of kBlocks audio blocks, with the URB and the data in one contiguous
 * buffer. After allocateIrp and a prepare call, useForInput or useForOutput claims the object,
 * arms the request and sets up each block, and unuse drops the claim. mUseCount guards ownership,
 * while a non-zero mSubmitSequence, or for output also mInFlightSequence, keeps the object from
 * being used again even after unuse. For input, marks written into the blocks let blockReceived
 * tell which ones the device has filled.
 */
#include "engine/BulkAudioRB.h"

#include <cstring>

#include "engine/UsbEndpoint.h"
#include "nt/IrpCancel.h"
#include "nt/IrpFunctions.h"
#include "nt/Irql.h"
#include "usb/UrbBuild.h"
#include "usb/UsbIoctl.h"
#include "vncore/Threads.h"

namespace {

constexpr ULONG kCancelRetryMs = 10;
constexpr ULONG kInputFlags = USBD_TRANSFER_DIRECTION_IN;
constexpr ULONG kOutputFlags = 0;

// Stores the low byte first at any alignment: 0x01020304 becomes 04 03 02 01. loadWord is the
// exact inverse.
void storeWord(UCHAR* at, ULONG value) {
  for (ULONG i = 0; i < 4; ++i) {
    at[i] = static_cast<UCHAR>(value >> (8 * i));
  }
}

ULONG loadWord(const UCHAR* at) {
  return static_cast<ULONG>(at[0]) | (static_cast<ULONG>(at[1]) << 8) | (static_cast<ULONG>(at[2]) << 16) |
         (static_cast<ULONG>(at[3]) << 24);
}

}  // namespace

BulkAudioRB::~BulkAudioRB() {
  free();
}

bool BulkAudioRB::allocateIrp(CCHAR stackSize, UsbEndpoint* pipe) {
  // The IRP is allocated once. A later call with another pipe only switches mpPipe and still
  // returns true, and arm then targets the new pipe.
  if (pipe != nullptr && mpIrp == nullptr) {
    mpPipe = pipe;
    mpIrp = IoAllocateIrp(stackSize, FALSE);
    mpMemory = nullptr;
    mpData = nullptr;
  }
  if (pipe != nullptr) {
    mpPipe = pipe;
  }
  return mpIrp != nullptr && mpPipe != nullptr;
}

_URB_BULK_OR_INTERRUPT_TRANSFER& BulkAudioRB::transfer() const {
  return reinterpret_cast<PURB>(mpMemory)->UrbBulkOrInterruptTransfer;
}

void BulkAudioRB::prepareInBuffer() {
  prepare(false);
}

void BulkAudioRB::prepareOutBuffer() {
  prepare(true);
}

void BulkAudioRB::prepare(bool output) {
  if (mUseCount.load() >= 1) {
    mpData = nullptr;
    return;
  }
  mSubmitSequence.store(0);
  // Only useForOutput tests mInFlightSequence, so only the output variant resets it.
  if (output) {
    mInFlightSequence.store(0);
  }
  if (mpMemory == nullptr) {
    mpMemory = static_cast<UCHAR*>(
        mBuffer.allocate(ContiguousBuffer::kHighestLow, ContiguousBuffer::kHighestHigh, kUrbBytes + kDataBytes));
  }
  if (mpMemory == nullptr) {
    mpData = nullptr;
    return;
  }
  std::memset(mpMemory, 0, kUrbBytes + kDataBytes);
  mpData = mpMemory + kUrbBytes;
  arm(0);
  // The length stays 0 until one of the use calls arms the request again with the full kDataBytes.
  transfer().TransferBufferLength = 0;
}

// Rebuilds URB and IRP from scratch, or leaves both untouched when a piece is missing. The data
// area is not cleared here; callers set it up themselves.
void BulkAudioRB::arm(ULONG flags) {
  if (mpIrp == nullptr || mpData == nullptr || mpMemory == nullptr || mpPipe == nullptr ||
      mpPipe->pipeHandle() == nullptr) {
    return;
  }
  std::memset(mpMemory, 0, kUrbBytes);
  UsbBuildInterruptOrBulkTransferRequest(reinterpret_cast<PURB>(mpMemory), sizeof(_URB_BULK_OR_INTERRUPT_TRANSFER),
                                         static_cast<USBD_PIPE_HANDLE>(mpPipe->pipeHandle()), mpData, nullptr,
                                         kDataBytes, flags, nullptr);
  // Has to precede the stack location setup, because IoReuseIrp resets the IRP.
  IoReuseIrp(mpIrp, STATUS_SUCCESS);
  PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(mpIrp);
  next->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
  next->Parameters.DeviceIoControl.IoControlCode = IOCTL_INTERNAL_USB_SUBMIT_URB;
  next->Parameters.Others.Argument1 = mpMemory;
}

bool BulkAudioRB::claim() {
  LONG expected = 0;
  return mUseCount.compare_exchange_strong(expected, 1);
}

void BulkAudioRB::unuse() {
  // Only a change from 1 to 0 is made, so a surplus call has no effect.
  LONG expected = 1;
  mUseCount.compare_exchange_strong(expected, 0);
}

bool BulkAudioRB::useForInput(ULONG sequence) {
  if (!claim()) {
    return false;
  }
  // Tested after the claim, so no other caller can start a use in between; on refusal the claim is
  // returned.
  if (mpData == nullptr || mSubmitSequence.load() != 0) {
    unuse();
    return false;
  }
  mDone.store(0);
  mSequence = sequence;
  mProcessedBlockA = 0;
  arm(kInputFlags);
  // Each block gets an 8-byte mark that incoming audio overwrites. All marks have to be in place
  // before the request is submitted, or blockReceived would judge by leftover data.
  for (ULONG index = 0; index < kBlocks; ++index) {
    storeWord(block(index) + kFillMarkOffset, kFillMarkLow);
    storeWord(block(index) + kFillMarkOffset + 4, kFillMarkHigh);
  }
  // Stored last, once request and marks are complete. A non-zero value makes the next use call
  // fail until the sequence is reset.
  mSubmitSequence.store(sequence);
  return true;
}

bool BulkAudioRB::useForOutput(ULONG sequence, SmallByteFifo* fifo, UCHAR& currentByte) {
  if (!claim()) {
    return false;
  }
  if (mpData == nullptr || mSubmitSequence.load() != 0 || mInFlightSequence.load() != 0) {
    unuse();
    return false;
  }
  mDone.store(0);
  mSequence = sequence;
  mProcessedBlockA = 0;
  mNextMidiBlock = 0;
  arm(kOutputFlags);
  // A block the service has not filled before the device takes it goes out as silence, not as older audio.
  std::memset(mpData, 0, kDataBytes);
  // Once a read does not deliver a byte, the fifo is not asked again and the remaining blocks
  // repeat currentByte. With two bytes A and B queued, block 0 gets A and all later blocks get B,
  // each with kControlByteBits set. As currentByte is a reference, the last value carries over
  // into the next transfer.
  bool more = fifo != nullptr;
  for (ULONG index = 0; index < kBlocks; ++index) {
    UCHAR* at = block(index);
    at[kMidiByteOffset] = kNoMidiByte;
    if (more) {
      more = fifo->read(&currentByte, 1) == 1;
    }
    currentByte = static_cast<UCHAR>(currentByte | kControlByteBits);
    at[kControlByteOffset] = currentByte;
  }
  mSubmitSequence.store(sequence);
  mInFlightSequence.store(sequence);
  return true;
}

// A difference in either word is enough, so the block counts as received as soon as any of the 8
// mark bytes has changed.
bool BulkAudioRB::blockReceived(ULONG index) const {
  const UCHAR* at = block(index) + kFillMarkOffset;
  return loadWord(at) != kFillMarkLow || loadWord(at + 4) != kFillMarkHigh;
}

void BulkAudioRB::cancel() {
  if (mUseCount.load() <= 0 || mpIrp == nullptr) {
    return;
  }
  // Sleeping is only allowed at PASSIVE_LEVEL, so at a higher level the method returns at once.
  // The cancel is not repeated after the pause.
  if (!IoCancelIrp(mpIrp) && KeGetCurrentIrql() == PASSIVE_LEVEL) {
    threadSleep(kCancelRetryMs);
  }
}

void BulkAudioRB::free() {
  cancel();
  if (mpIrp != nullptr) {
    IoFreeIrp(mpIrp);
  }
  mpIrp = nullptr;
  mpMemory = nullptr;
  mpPipe = nullptr;
  mpData = nullptr;
  mBuffer.free();
}

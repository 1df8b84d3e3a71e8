/*
 * Runs one reusable USB bulk or interrupt transfer out of a single IRP and one contiguous buffer,
 * with the URB at the start and the audio data from kUrbBytes on. allocateIrp has to come first,
 * then prepare, which sizes the transfer and gets the memory; after that, use claims the object
 * and rebuilds URB and IRP for a submission, and unuse gives the claim back. mUseCount is 0 while
 * idle and 1 while claimed. A null mpData marks the object as not prepared, and use refuses it.
 */
#include "engine/AudioInterruptRB.h"

#include <algorithm>
#include <cstring>

#include "engine/UsbEndpoint.h"
#include "nt/IrpCancel.h"
#include "nt/IrpFunctions.h"
#include "nt/Irql.h"
#include "usb/UrbBuild.h"
#include "usb/UsbIoctl.h"
#include "vncore/Trace.h"

namespace {

constexpr ULONG kInputFlags = USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK;
constexpr ULONG kOutputFlags = USBD_SHORT_TRANSFER_OK;
constexpr ULONG kClassFramesDivisor = 8000;

}  // namespace

AudioInterruptRB::~AudioInterruptRB() {
  free();
}

// A second call returns false and leaves the existing IRP in place. After a successful call mpData
// is null, so use keeps failing until prepare has run.
bool AudioInterruptRB::allocateIrp(CCHAR stackSize, UsbEndpoint* pipe) {
  if (pipe == nullptr) {
    return false;
  }
  if (mpIrp != nullptr) {
    Core::debugPrint("...already allocated\n");
    return false;
  }
  mpIrp = IoAllocateIrp(stackSize, FALSE);
  mpMemory = nullptr;
  mpData = nullptr;
  return mpIrp != nullptr;
}

_URB_BULK_OR_INTERRUPT_TRANSFER& AudioInterruptRB::transfer() const {
  return reinterpret_cast<PURB>(mpMemory)->UrbBulkOrInterruptTransfer;
}

void AudioInterruptRB::setFormat(const Format& format, ULONG milliseconds) {
  mFormat = format;
  if (format.framesPerBlock == 0) {
    // Integer division plus one leaves room for the fractional frame: 44100 / 8000 = 5, so 6
    // frames per microframe. With 2 channels of 3 bytes that makes 36 bytes per packet.
    mSamplesPerMicroframe = format.rate / kClassFramesDivisor + 1;
    mExpectedEndpointBytes = mSamplesPerMicroframe * format.channels * format.bytesPerSample;
  } else {
    mSamplesPerMicroframe = format.framesPerBlock;
    mExpectedEndpointBytes = format.endpointBytes;
  }
  // The header is counted once per packet, so it must be added before the packet count is derived
  // from this size.
  if (format.headered) {
    mExpectedEndpointBytes += kHeaderBytes;
  }
  mMilliseconds = 0;
  setTransferMilliSecondsLength(milliseconds);
}

void AudioInterruptRB::setTransferMilliSecondsLength(ULONG milliseconds) {
  mMilliseconds = std::clamp<ULONG>(milliseconds, 1, kMaxMilliseconds);
  if (mFormat.framesPerBlock != 0) {
    // Both divisions round down, so only whole blocks are sent. For 48000 Hz, 4 ms and 32 frames
    // per block: 192 / 32 = 6 packets.
    mPackets = (mFormat.rate * mMilliseconds / 1000) / mFormat.framesPerBlock;
  } else {
    mPackets = kMicroframesPerMs * mMilliseconds;
  }
  // A transfer stays inside the data area whatever the endpoint reports.
  if (mExpectedEndpointBytes != 0) {
    mPackets = std::min(mPackets, kDataBytes / mExpectedEndpointBytes);
  }
  // Frames and bytes come from the capped packet count, so they can stand for less time than
  // mMilliseconds.
  mFrames = mPackets * mSamplesPerMicroframe;
  mBytes = mPackets * mExpectedEndpointBytes;
  Core::debugPrint(
      "AudioInterruptRB::setTransferMilliSecondsLength to %d samples:%d,bytes:%d mSamplesPerMicroframe:%d "
      "mExpectedEndpointBytes:%d \n",
      static_cast<int>(mMilliseconds), static_cast<int>(mFrames), static_cast<int>(mBytes),
      static_cast<int>(mSamplesPerMicroframe), static_cast<int>(mExpectedEndpointBytes));
}

void AudioInterruptRB::prepare(UsbEndpoint* pipe, bool input, const Format& format, ULONG milliseconds) {
  // A claimed object is not resized. Clearing mpData makes later use calls fail until a prepare
  // succeeds.
  if (mUseCount.load() != 0) {
    Core::debugPrint("FATAL AudioInterruptRB::prepare - mUseCount:%d !!\n", static_cast<int>(mUseCount.load()));
    mpData = nullptr;
    return;
  }
  setFormat(format, milliseconds);
  mTransferFlags = input ? kInputFlags : kOutputFlags;
  // The buffer has a fixed size and is kept across prepares, so a new format needs no new
  // allocation.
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
  // A missing IRP or pipe is only traced here; use tests the same conditions again and returns
  // false.
  if (mpIrp == nullptr || pipe == nullptr || pipe->pipeHandle() == nullptr) {
    Core::debugPrint("AudioInterruptRB::initRead() - invalida data\n");
  }
}

// Needs mpMemory, mpIrp and an open pipe, which use has checked. Only the URB part is cleared, so
// audio already placed at mpData survives.
void AudioInterruptRB::arm(UsbEndpoint* pipe) {
  std::memset(mpMemory, 0, kUrbBytes);
  UsbBuildInterruptOrBulkTransferRequest(reinterpret_cast<PURB>(mpMemory), sizeof(_URB_BULK_OR_INTERRUPT_TRANSFER),
                                         static_cast<USBD_PIPE_HANDLE>(pipe->pipeHandle()), mpData, nullptr, mBytes,
                                         mTransferFlags, nullptr);
  // IoReuseIrp reinitializes the IRP, so the next stack location can only be filled in after it.
  IoReuseIrp(mpIrp, STATUS_SUCCESS);
  PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(mpIrp);
  next->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
  next->Parameters.DeviceIoControl.IoControlCode = IOCTL_INTERNAL_USB_SUBMIT_URB;
  next->Parameters.Others.Argument1 = mpMemory;
}

bool AudioInterruptRB::use(UsbEndpoint* pipe, ULONG milliseconds) {
  if (mpData == nullptr || mpIrp == nullptr || pipe == nullptr || pipe->pipeHandle() == nullptr) {
    return false;
  }
  LONG expected = 0;
  // The atomic exchange lets just one of several concurrent callers through; the others return
  // false without touching the URB.
  if (!mUseCount.compare_exchange_strong(expected, 1)) {
    Core::debugPrint("ERROR: %s atomicCas32(&mUseCount,1,0) returned false. RB is already in use\n",
                     "AudioInterruptRB::use");
    return false;
  }
  // The clamped value is compared, so an out-of-range request that ends at the current length
  // causes no recalculation. This runs after the claim and before arm, which puts mBytes into the
  // URB.
  if (std::clamp<ULONG>(milliseconds, 1, kMaxMilliseconds) != mMilliseconds) {
    setTransferMilliSecondsLength(milliseconds);
  }
  arm(pipe);
  return true;
}

void AudioInterruptRB::unuse() {
  // The count goes to 0 whatever it was; an old value other than 1 means an unuse without a
  // matching use and is traced.
  const LONG old = mUseCount.exchange(0);
  if (old != 1) {
    Core::debugPrint("ERROR: %s unexpected value %d\n", "AudioInterruptRB::unuse", static_cast<int>(old));
  }
}

void AudioInterruptRB::cancel() {
  if (mUseCount.load() == 0 || mpIrp == nullptr) {
    return;
  }
  Core::debugPrint("%s calling IoCancelIrp on mIRP:%p\n", "AudioInterruptRB::cancel", static_cast<void*>(mpIrp));
  // IoCancelIrp returns FALSE when the IRP had no cancel routine set at that moment; the IRP is
  // still marked as cancelled.
  if (!IoCancelIrp(mpIrp)) {
    Core::debugPrint("ERROR: %s IoCancelIrp(mIRP) failed. Irql is:%d\n", "AudioInterruptRB::cancel",
                     static_cast<int>(KeGetCurrentIrql()));
  }
}

void AudioInterruptRB::free() {
  cancel();
  if (mpIrp != nullptr) {
    IoFreeIrp(mpIrp);
  }
  mpIrp = nullptr;
  // mpMemory and mpData point into mBuffer, which owns the storage, so they are only reset here.
  mpMemory = nullptr;
  mpData = nullptr;
  mBuffer.free();
}

/*
 * Carries the part of a transfer's life that its kinds share: service() asks exchange() for a
 * status and writes it to the URB, while end() cuts the transfer short through abandon(). A held
 * result wins over both.
 */
#include "Transfer.h"

#include <utility>

#include "usb/UsbDevice.h"

namespace usb::detail {

namespace {

ULONG lateFramesOf(const std::optional<Fault>& fault) {
  return fault && fault->kind == FaultKind::late ? fault->amount : 0;
}

}  // namespace

Transfer::Transfer(std::shared_ptr<UsbDevice> device, PURB urb, UrbCompletion completion,
                   const std::optional<Fault>& fault, machine::Ticks firstService)
    : mDevice(std::move(device)),
      mUrb(urb),
      mCompletion(completion),
      mDriver(nt::currentDriver()),
      mLateFrames(lateFramesOf(fault)),
      mNext(fault && fault->kind == FaultKind::timeout ? machine::kNoDeadline : firstService) {
  mUrb->UrbHeader.Status = USBD_STATUS_PENDING;
}

bool Transfer::service(const BusTime& time) {
  if (mHeld) {
    mUrb->UrbHeader.Status = *mHeld;
    return true;
  }
  const std::optional<USBD_STATUS> status = exchange(time);
  if (!status) {
    return false;
  }
  // The data has moved, only the completion waits: a transfer finished in frame 50 with an amount
  // of 3 completes at the start of frame 53.
  if (mLateFrames > 0) {
    mHeld = status;
    mNext = time.clock.frameStart(time.frame + mLateFrames);
    return false;
  }
  mUrb->UrbHeader.Status = *status;
  return true;
}

void Transfer::end(USBD_STATUS status) {
  if (mHeld) {
    mUrb->UrbHeader.Status = *mHeld;
    return;
  }
  abandon(status);
  mUrb->UrbHeader.Status = status;
}

}  // namespace usb::detail

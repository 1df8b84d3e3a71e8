// A fault that a test plans for the transfers of one control request or one endpoint (usb::FaultPlan).
#pragma once

#include "platform/WinTypes.h"
#include "usb/UsbdStatus.h"

namespace usb {

enum class FaultKind {
  stall,             // the device stalls: USBD_STATUS_STALL_PID; a bulk or interrupt endpoint halts
  notResponding,     // no answer: USBD_STATUS_DEV_NOT_RESPONDING
  deviceGone,        // the device has left the bus for this transfer: USBD_STATUS_DEVICE_GONE
  transferError,     // a bus error with the fault's status (USBD_STATUS_XACT_ERROR, USBD_STATUS_HALTED, ...)
  shortAnswer,       // an IN answer amount bytes shorter than the device gave
  longAnswer,        // an IN answer amount bytes longer than the host asked for (the host keeps what fits)
  timeout,           // the transfer never completes until it is cancelled or aborted
  late,              // the transfer completes amount frames after it would have
  delayed,           // control requests: the device answers amount frames after the next frame boundary; the
                     // request pends until then and can be cancelled meanwhile
  overstatedLength,  // control requests: the stack writes what fits of the answer but reports amount bytes more
                     // than the buffer holds as moved, with success (a lower driver that misreports)
  requestStatus,     // isochronous transfers: the request ends at its first frame with the fault's status, its
                     // packets not yet exchanged marked with it (USBD_STATUS_CANCELED, _INVALID_PARAMETER, ...)
};

struct Fault {
  static constexpr ULONG kEveryTransfer = 0xFFFFFFFF;

  FaultKind kind = FaultKind::stall;
  ULONG amount = 0;                             // bytes for shortAnswer and longAnswer, frames for late
  USBD_STATUS status = USBD_STATUS_XACT_ERROR;  // for transferError and requestStatus
  ULONG times = 1;                              // transfers it hits, or kEveryTransfer
  ULONG chancePerMillion = kCertain;            // of hitting a matching transfer (drawn from the plan's seed)

  static constexpr ULONG kCertain = 1'000'000;
  bool pends = false;  // control requests: see pending()

  static Fault stall() { return {FaultKind::stall}; }
  static Fault notResponding() { return {FaultKind::notResponding}; }
  static Fault deviceGone() { return {FaultKind::deviceGone}; }
  static Fault transferError(USBD_STATUS status) { return {FaultKind::transferError, 0, status}; }
  static Fault shortAnswer(ULONG bytes) { return {FaultKind::shortAnswer, bytes}; }
  static Fault longAnswer(ULONG bytes) { return {FaultKind::longAnswer, bytes}; }
  static Fault timeout() { return {FaultKind::timeout}; }
  static Fault late(ULONG frames) { return {FaultKind::late, frames}; }
  static Fault delayed(ULONG frames) { return {FaultKind::delayed, frames}; }
  static Fault overstatedLength(ULONG bytes) { return {FaultKind::overstatedLength, bytes}; }
  static Fault requestStatus(USBD_STATUS status) { return {FaultKind::requestStatus, 0, status}; }

  Fault& always() {
    times = kEveryTransfer;
    return *this;
  }
  Fault& hits(ULONG count) {
    times = count;
    return *this;
  }
  // Hits a matching transfer with that probability (0 to 1); a miss uses none of its hits.
  Fault& withProbability(double probability);
  // The control request pends to the next frame boundary and meets the fault there, also while the device's
  // control requests complete at once (a pending failure instead of a synchronous one).
  Fault& pending() {
    pends = true;
    return *this;
  }

  // A fault the transfer meets on the bus at once, before any data moves.
  bool failsAtOnce() const {
    return kind == FaultKind::stall || kind == FaultKind::notResponding || kind == FaultKind::deviceGone ||
           kind == FaultKind::transferError;
  }
  // The USBD status of a fault that failsAtOnce.
  USBD_STATUS failureStatus() const;
};

}  // namespace usb

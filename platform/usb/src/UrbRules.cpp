/*
 * Checks the URBs a driver sends and raises a bug check against it when one breaks a rule. The
 * checks for reuse in flight and for buffer length run on each verified submission, while those
 * for stale pipe handles and for transfers after removal act only with the strict switch on. A
 * second pair of functions notes the memory an in-flight transfer uses and drops the note under
 * the same transfer pointer. The driver named comes from the current dispatch frame, so these
 * functions belong inside the submitting call.
 */
#include "usb/UrbRules.h"

#include <atomic>
#include <cstddef>
#include <cstdio>
#include <string>

#include "TransferScheduler.h"
#include "nt/BugCheck.h"
#include "nt/InFlightMemory.h"
#include "nt/PendingRules.h"
#include "nt/PoolRanges.h"
#include "nt/RuleBugCheck.h"

namespace usb::detail {
namespace {

// Atomic, so the switch can be flipped while other threads submit. It starts off, and the strict
// checks then return without looking further at the URB.
std::atomic<bool> sStrict{false};

// Whether the URB's function carries TransferBufferLength and TransferBuffer (at the same place in each).
bool carriesTransferBuffer(const URB& urb) {
  // The listed functions are excluded by code because their length alone could pass the size test.
  // For the others the length must cover the whole bulk structure, so the buffer fields of a
  // shorter URB are not read.
  switch (urb.UrbHeader.Function) {
    case URB_FUNCTION_SELECT_CONFIGURATION:
    case URB_FUNCTION_SELECT_INTERFACE:
    case URB_FUNCTION_ABORT_PIPE:
    case URB_FUNCTION_GET_CURRENT_FRAME_NUMBER:
    case URB_FUNCTION_SYNC_RESET_PIPE_AND_CLEAR_STALL:
    case URB_FUNCTION_CLEAR_FEATURE_TO_DEVICE:
    case URB_FUNCTION_CLEAR_FEATURE_TO_ENDPOINT:
      return false;
    default:
      return urb.UrbHeader.Length >= sizeof(_URB_BULK_OR_INTERRUPT_TRANSFER);
  }
}

std::string sender() {
  return nt::driverName(nt::detail::DispatchFrame::sendingDriver());
}

}  // namespace

void verifyUrbSubmission(const TransferScheduler& scheduler, const URB& urb) {
  const void* caller = __builtin_return_address(0);
  const auto at = reinterpret_cast<ULONG_PTR>(&urb);
  // A URB is identified by its address, and the count spans the whole scheduler, so one pending on
  // another device of this controller counts too.
  if (scheduler.pendingCount([&](const Transfer& transfer) { return transfer.urb() == &urb; }) > 0) {
    nt::bugCheck(DRIVER_VERIFIER_DETECTED_VIOLATION,
                 "driver " + sender() + " submits a URB again while it is in flight", "IOCTL_INTERNAL_USB_SUBMIT_URB",
                 caller, at);
  }
  if (!carriesTransferBuffer(urb)) {
    return;
  }
  const auto& request = urb.UrbBulkOrInterruptTransfer;
  const void* block = nullptr;
  SIZE_T bytes = 0;
  // Without a known pool block there is no end to measure against, so such a buffer goes
  // unchecked.
  if (request.TransferBuffer == nullptr || !nt::detail::poolBlockHolding(request.TransferBuffer, &block, &bytes)) {
    return;
  }
  const auto start = reinterpret_cast<ULONG_PTR>(request.TransferBuffer);
  // Counts from the buffer's start, not the block's: in a 64-byte block, a buffer 16 bytes in has
  // room for 48, so a length of 48 passes and 49 does not.
  const ULONG_PTR room = reinterpret_cast<ULONG_PTR>(block) + bytes - start;
  if (request.TransferBufferLength > room) {
    nt::bugCheck(DRIVER_VERIFIER_DETECTED_VIOLATION,
                 "driver " + sender() + " submits a URB whose TransferBufferLength " +
                     std::to_string(request.TransferBufferLength) + " runs past the end of its buffer's pool block (" +
                     std::to_string(room) + " bytes left)",
                 "IOCTL_INTERNAL_USB_SUBMIT_URB", caller, at, request.TransferBufferLength, room);
  }
}

void verifyAnswer(const URB& urb, USBD_STATUS status) {
  if (!strictUrbRules()) {
    return;
  }
  const auto at = reinterpret_cast<ULONG_PTR>(&urb);
  const nt::DriverId driver = nt::detail::DispatchFrame::sendingDriver();
  // Room for "0x", the four digits of a USHORT and the terminator, seven characters in all.
  char function[8];
  std::snprintf(function, sizeof function, "0x%04X", static_cast<unsigned>(urb.UrbHeader.Function));
  if (status == USBD_STATUS_INVALID_PIPE_HANDLE) {
    nt::bugCheckAgainst(
        driver, DRIVER_VERIFIER_DETECTED_VIOLATION,
        "driver " + nt::driverName(driver) + " submits a URB with a stale pipe handle (function " + function + ")",
        "IOCTL_INTERNAL_USB_SUBMIT_URB", __builtin_return_address(0), at, urb.UrbHeader.Function);
  }
}

void verifyNoTransferAfterRemoval(const URB& urb, bool removalReported) {
  if (!removalReported || !strictUrbRules()) {
    return;
  }
  const USHORT function = urb.UrbHeader.Function;
  // A driver may still abort pipes, ask for the frame number or deselect its configuration (null
  // descriptor) after removal. The length test must come before the descriptor is read, as a short
  // URB may end ahead of that field.
  const bool cleanUp = function == URB_FUNCTION_ABORT_PIPE || function == URB_FUNCTION_GET_CURRENT_FRAME_NUMBER ||
                       (function == URB_FUNCTION_SELECT_CONFIGURATION &&
                        urb.UrbHeader.Length >= offsetof(_URB_SELECT_CONFIGURATION, ConfigurationHandle) &&
                        urb.UrbSelectConfiguration.ConfigurationDescriptor == nullptr);
  if (cleanUp) {
    return;
  }
  const nt::DriverId driver = nt::detail::DispatchFrame::sendingDriver();
  char text[8];
  std::snprintf(text, sizeof text, "0x%04X", static_cast<unsigned>(function));
  nt::bugCheckAgainst(driver, DRIVER_VERIFIER_DETECTED_VIOLATION,
                      "driver " + nt::driverName(driver) + " submits a transfer (URB function " + text +
                          ") after the removal of its device was reported",
                      "IOCTL_INTERNAL_USB_SUBMIT_URB", __builtin_return_address(0), reinterpret_cast<ULONG_PTR>(&urb),
                      function);
}

void noteTransferInFlight(const void* transfer, const URB& urb) {
  const nt::DriverId owner = nt::detail::DispatchFrame::sendingDriver();
  // Both ranges are noted under the same transfer key, the only thing forgetTransferInFlight has
  // to go by.
  nt::detail::noteInFlight(transfer, &urb, urb.UrbHeader.Length, "an in-flight URB", owner);
  if (carriesTransferBuffer(urb) && urb.UrbBulkOrInterruptTransfer.TransferBuffer != nullptr) {
    nt::detail::noteInFlight(transfer, urb.UrbBulkOrInterruptTransfer.TransferBuffer,
                             urb.UrbBulkOrInterruptTransfer.TransferBufferLength,
                             "the transfer buffer of an in-flight URB", owner);
  }
}

void forgetTransferInFlight(const void* transfer) {
  nt::detail::forgetInFlight(transfer);
}

bool strictUrbRules() {
  return sStrict.load();
}

void setStrictUrbRules(bool strict) {
  sStrict.store(strict);
}

}  // namespace usb::detail

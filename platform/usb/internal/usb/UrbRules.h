// Internal: the rules a driver's URBs must keep, checked when a URB is submitted. Broken ones are bug checks
// naming the driver that sent the URB. In strict mode the requests that the stack otherwise only answers with a
// status (a stale pipe handle, a transfer to a device that was removed) are bug checks too.
#pragma once

#include "usb/Urb.h"

namespace usb::detail {

class TransferScheduler;

// At submission, before the URB is taken: bug check DRIVER_VERIFIER_DETECTED_VIOLATION for a URB that is in
// flight already, and for a transfer buffer that runs past the end of the pool block holding it.
void verifyUrbSubmission(const TransferScheduler& scheduler, const URB& urb);

// The stack answers the URB with status; in strict mode a stale pipe handle or a removed device is a bug check.
void verifyAnswer(const URB& urb, USBD_STATUS status);

// A transfer is pending from now until it is delivered: its URB and transfer buffer are in flight.
void noteTransferInFlight(const void* transfer, const URB& urb);
void forgetTransferInFlight(const void* transfer);

bool strictUrbRules();
void setStrictUrbRules(bool strict);

}  // namespace usb::detail

// Internal: the rules a driver's URBs must keep, checked when a URB is submitted. Broken ones are bug checks
// naming the driver that sent the URB. In strict mode the requests that the stack otherwise only answers with a
// status are bug checks too: a stale pipe handle, and a transfer after the driver was told that its device was
// removed (its PDO received IRP_MN_SURPRISE_REMOVAL or IRP_MN_REMOVE_DEVICE). Before that, a driver cannot know
// that the device left the bus; its URBs are answered with USBD_STATUS_DEVICE_GONE. Aborting pipes, reading the
// frame number and unconfiguring are the clean-up after a removal, no transfers.
#pragma once

#include "usb/Urb.h"

namespace usb::detail {

class TransferScheduler;

// At submission, before the URB is taken: bug check DRIVER_VERIFIER_DETECTED_VIOLATION for a URB that is in
// flight already, and for a transfer buffer that runs past the end of the pool block holding it.
void verifyUrbSubmission(const TransferScheduler& scheduler, const URB& urb);

// The stack answers the URB with status; in strict mode a stale pipe handle is a bug check.
void verifyAnswer(const URB& urb, USBD_STATUS status);

// At submission: in strict mode a transfer once the removal was reported is a bug check.
void verifyNoTransferAfterRemoval(const URB& urb, bool removalReported);

// A transfer is pending from now until it is delivered: its URB and transfer buffer are in flight.
void noteTransferInFlight(const void* transfer, const URB& urb);
void forgetTransferInFlight(const void* transfer);

bool strictUrbRules();
void setStrictUrbRules(bool strict);

// For tests of the stack's own answers to such requests: strict mode off for the object's lifetime.
class LenientUrbRules {
 public:
  LenientUrbRules() : mStrict(strictUrbRules()) { setStrictUrbRules(false); }
  ~LenientUrbRules() { setStrictUrbRules(mStrict); }
  LenientUrbRules(const LenientUrbRules&) = delete;
  LenientUrbRules& operator=(const LenientUrbRules&) = delete;

 private:
  bool mStrict;
};

}  // namespace usb::detail

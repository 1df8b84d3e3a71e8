// How the host controller hands a finished URB back to whoever submitted it.
#pragma once

#include "nt/NtStatus.h"
#include "usb/Urb.h"

namespace usb {

// Runs at DISPATCH_LEVEL on the bus thread, in the driver context of the submitter; status is the request's
// NTSTATUS (irpStatusOf the URB's status). It may submit further URBs and must not wait.
using PUSB_URB_COMPLETION = VOID (*)(PVOID context, PURB urb, NTSTATUS status);

// Called once for a URB that is going to pend, before the bus thread can complete it, with the stack's lock held:
// it must not call into the stack. FALSE: the request was cancelled meanwhile, and the URB ends at once with
// USBD_STATUS_CANCELED (its completion follows).
using PUSB_URB_PENDING = BOOLEAN (*)(PVOID context, PURB urb);

struct UrbCompletion {
  PUSB_URB_COMPLETION routine = nullptr;
  PVOID context = nullptr;
  PUSB_URB_PENDING pending = nullptr;  // optional
};

}  // namespace usb

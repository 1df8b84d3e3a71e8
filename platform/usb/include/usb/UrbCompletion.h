// How the host controller hands a finished URB back to whoever submitted it.
#pragma once

#include "nt/NtStatus.h"
#include "usb/Urb.h"

namespace usb {

// Runs at DISPATCH_LEVEL on the bus thread, in the driver context of the submitter; status is the request's
// NTSTATUS (irpStatusOf the URB's status). It may submit further URBs and must not wait.
using PUSB_URB_COMPLETION = VOID (*)(PVOID context, PURB urb, NTSTATUS status);

struct UrbCompletion {
  PUSB_URB_COMPLETION routine = nullptr;
  PVOID context = nullptr;
};

}  // namespace usb

// Internal: a control transfer on the default pipe as the host runs it, built from a URB of one of the
// control functions, and its run against the device model.
//
// An IN answer longer than the buffer: the buffer gets what fits and the transfer ends with
// USBD_STATUS_BUFFER_OVERRUN. A shorter IN answer ends with USBD_STATUS_ERROR_SHORT_TRANSFER unless short
// transfers are allowed (always for descriptor requests).
#pragma once

#include <optional>
#include <variant>

#include "hardware/UsbDeviceModel.h"
#include "usb/Urb.h"
#include "usb/UsbFault.h"

namespace usb::detail {

struct ControlCall {
  USB_DEFAULT_PIPE_SETUP_PACKET setup{};
  BYTE* buffer = nullptr;
  ULONG bufferLength = 0;
  bool shortOk = true;
  // The URB's TransferBufferLength, which receives the bytes moved; null for a request without data.
  ULONG* transferred = nullptr;

  bool isIn() const { return (setup.bmRequestType & 0x80) != 0; }
};

// A standard request without data stage that the stack sends for its own purposes.
ControlCall standardRequest(UCHAR recipient, UCHAR request, USHORT value, USHORT index);

// The control transfer that a GET_DESCRIPTOR_FROM_DEVICE, CLASS_*, VENDOR_*, CLEAR_FEATURE_* or
// CONTROL_TRANSFER URB stands for; a USBD status when the URB is malformed.
std::variant<ControlCall, USBD_STATUS> controlCallOf(URB& urb);

// Runs the call against the model, the fault applied; sets the bytes moved. The fault's timing kinds
// (timeout, late) are the caller's business and ignored here.
USBD_STATUS runControl(hardware::UsbDeviceModel& model, const ControlCall& call, const std::optional<Fault>& fault);

}  // namespace usb::detail

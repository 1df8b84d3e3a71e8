/*
 * Turns a control URB into a ControlCall and runs such a call against the device model.
 * controlCallOf picks a builder by URB function; the builder checks the URB's size, fills the
 * setup packet and, for a request with data, aims the call at the URB's own buffer and length
 * field. runControl later writes the bytes moved through that pointer, so the URB has to stay
 * valid until the call has run. A fault either replaces the exchange or alters its result.
 */
#include "ControlCall.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace usb::detail {

namespace {

// What a long answer carries beyond the bytes the device model gave.
inline constexpr BYTE kBabble = 0xEE;

struct RequestKind {
  USHORT function;
  UCHAR type;
  UCHAR recipient;
};

// Searched by controlCallOf for functions without a case of their own; a function absent from both
// ends with USBD_STATUS_INVALID_URB_FUNCTION.
inline constexpr RequestKind kVendorAndClass[] = {
    {URB_FUNCTION_CLASS_DEVICE, BMREQUEST_CLASS, BMREQUEST_TO_DEVICE},
    {URB_FUNCTION_CLASS_INTERFACE, BMREQUEST_CLASS, BMREQUEST_TO_INTERFACE},
    {URB_FUNCTION_CLASS_ENDPOINT, BMREQUEST_CLASS, BMREQUEST_TO_ENDPOINT},
    {URB_FUNCTION_CLASS_OTHER, BMREQUEST_CLASS, BMREQUEST_TO_OTHER},
    {URB_FUNCTION_VENDOR_DEVICE, BMREQUEST_VENDOR, BMREQUEST_TO_DEVICE},
    {URB_FUNCTION_VENDOR_INTERFACE, BMREQUEST_VENDOR, BMREQUEST_TO_INTERFACE},
    {URB_FUNCTION_VENDOR_ENDPOINT, BMREQUEST_VENDOR, BMREQUEST_TO_ENDPOINT},
    {URB_FUNCTION_VENDOR_OTHER, BMREQUEST_VENDOR, BMREQUEST_TO_OTHER},
};

// Has to pass before a builder touches its member of the URB union, because the submitter may have
// allocated just the bytes that Length states.
template <typename Request>
bool holds(const URB& urb) {
  return urb.UrbHeader.Length >= sizeof(Request);
}

// The data stage of a request; a buffer is needed for every byte of it.
std::variant<ControlCall, USBD_STATUS> withData(ControlCall call, PVOID buffer, ULONG& length, bool in) {
  // wLength has 16 bits, so a length above 0xFFFF would be cut by the cast below.
  if (length > 0xFFFF || (length > 0 && buffer == nullptr)) {
    return USBD_STATUS_INVALID_PARAMETER;
  }
  call.setup.bmRequestType |= in ? 0x80 : 0x00;
  call.setup.wLength = static_cast<USHORT>(length);
  call.buffer = static_cast<BYTE*>(buffer);
  call.bufferLength = length;
  // length is a reference into the URB, so this address stays good after the builder returns.
  call.transferred = &length;
  return call;
}

std::variant<ControlCall, USBD_STATUS> descriptorCall(URB& urb) {
  if (!holds<_URB_CONTROL_DESCRIPTOR_REQUEST>(urb)) {
    return USBD_STATUS_INVALID_PARAMETER;
  }
  auto& request = urb.UrbControlDescriptorRequest;
  ControlCall call;
  call.setup.bRequest = USB_REQUEST_GET_DESCRIPTOR;
  call.setup.wValue = USB_DESCRIPTOR_MAKE_TYPE_AND_INDEX(request.DescriptorType, request.Index);
  call.setup.wIndex = request.LanguageId;
  // shortOk keeps its default of true: an 18-byte descriptor read into a 64-byte buffer succeeds
  // and reports 18.
  return withData(call, request.TransferBuffer, request.TransferBufferLength, true);
}

std::variant<ControlCall, USBD_STATUS> vendorOrClassCall(URB& urb, const RequestKind& kind) {
  if (!holds<_URB_CONTROL_VENDOR_OR_CLASS_REQUEST>(urb)) {
    return USBD_STATUS_INVALID_PARAMETER;
  }
  auto& request = urb.UrbControlVendorClassRequest;
  ControlCall call;
  call.setup.bmRequestType = static_cast<UCHAR>(
      USB_MAKE_REQUEST_TYPE(BMREQUEST_HOST_TO_DEVICE, kind.type, kind.recipient) | request.RequestTypeReservedBits);
  call.setup.bRequest = request.Request;
  call.setup.wValue = request.Value;
  call.setup.wIndex = request.Index;
  call.shortOk = (request.TransferFlags & USBD_SHORT_TRANSFER_OK) != 0;
  const bool in = (request.TransferFlags & USBD_TRANSFER_DIRECTION_IN) != 0;
  return withData(call, request.TransferBuffer, request.TransferBufferLength, in);
}

// The call has no data stage: transferred stays null, which tells runControl to skip all length
// handling.
std::variant<ControlCall, USBD_STATUS> featureCall(URB& urb, UCHAR recipient) {
  if (!holds<_URB_CONTROL_FEATURE_REQUEST>(urb)) {
    return USBD_STATUS_INVALID_PARAMETER;
  }
  const auto& request = urb.UrbControlFeatureRequest;
  return standardRequest(recipient, USB_REQUEST_CLEAR_FEATURE, request.FeatureSelector, request.Index);
}

std::variant<ControlCall, USBD_STATUS> transferCall(URB& urb) {
  if (!holds<_URB_CONTROL_TRANSFER>(urb)) {
    return USBD_STATUS_INVALID_PARAMETER;
  }
  auto& request = urb.UrbControlTransfer;
  // The pipe handle itself is not read here; the flag is what selects the default pipe.
  if ((request.TransferFlags & USBD_DEFAULT_PIPE_TRANSFER) == 0) {
    return USBD_STATUS_INVALID_PIPE_HANDLE;
  }
  ControlCall call;
  std::memcpy(&call.setup, request.SetupPacket, sizeof call.setup);
  call.shortOk = (request.TransferFlags & USBD_SHORT_TRANSFER_OK) != 0;
  const bool in = (request.TransferFlags & USBD_TRANSFER_DIRECTION_IN) != 0;
  if (request.TransferBufferLength > 0xFFFF ||
      (request.TransferBufferLength > 0 && request.TransferBuffer == nullptr)) {
    return USBD_STATUS_INVALID_PARAMETER;
  }
  // The transfer flags decide the direction, not the submitter's packet: 0xC0 without the IN flag
  // becomes 0x40. wLength stays as the packet has it and may differ from the buffer length.
  call.setup.bmRequestType = static_cast<UCHAR>((call.setup.bmRequestType & 0x7F) | (in ? 0x80 : 0x00));
  call.buffer = static_cast<BYTE*>(request.TransferBuffer);
  call.bufferLength = request.TransferBufferLength;
  call.transferred = &request.TransferBufferLength;
  return call;
}

// The fault resizes the answer first, so that copying, the reported count and the status all
// follow from the altered size.
USBD_STATUS answerIn(const ControlCall& call, std::vector<BYTE> data, const std::optional<Fault>& fault) {
  if (fault && fault->kind == FaultKind::shortAnswer) {
    // The smaller value keeps the size from going below zero: 3 bytes cut by 5 leave 0.
    data.resize(data.size() - std::min<SIZE_T>(data.size(), fault->amount));
  } else if (fault && fault->kind == FaultKind::longAnswer) {
    // Growth starts from at least wLength, so that the extra bytes exceed the request: an 18-byte
    // answer to wLength 64 with amount 4 becomes 68 bytes, 50 of them filler.
    data.resize(std::max<SIZE_T>(data.size(), call.setup.wLength) + fault->amount, kBabble);
  }
  const ULONG kept = static_cast<ULONG>(std::min<SIZE_T>(data.size(), call.bufferLength));
  // With a zero length the buffer may be null, which memcpy must not be given.
  if (kept > 0) {
    std::memcpy(call.buffer, data.data(), kept);
  }
  *call.transferred = kept;
  if (data.size() > call.bufferLength) {
    return USBD_STATUS_BUFFER_OVERRUN;
  }
  // Short is measured against the buffer, not against wLength.
  return kept < call.bufferLength && !call.shortOk ? USBD_STATUS_ERROR_SHORT_TRANSFER : USBD_STATUS_SUCCESS;
}

}  // namespace

ControlCall standardRequest(UCHAR recipient, UCHAR request, USHORT value, USHORT index) {
  ControlCall call;
  call.setup.bmRequestType = USB_MAKE_REQUEST_TYPE(BMREQUEST_HOST_TO_DEVICE, BMREQUEST_STANDARD, recipient);
  call.setup.bRequest = request;
  call.setup.wValue = value;
  call.setup.wIndex = index;
  return call;
}

std::variant<ControlCall, USBD_STATUS> controlCallOf(URB& urb) {
  switch (urb.UrbHeader.Function) {
    case URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE:
      return descriptorCall(urb);
    case URB_FUNCTION_CLEAR_FEATURE_TO_DEVICE:
      return featureCall(urb, BMREQUEST_TO_DEVICE);
    case URB_FUNCTION_CLEAR_FEATURE_TO_ENDPOINT:
      return featureCall(urb, BMREQUEST_TO_ENDPOINT);
    case URB_FUNCTION_CONTROL_TRANSFER:
      return transferCall(urb);
    default:
      for (const RequestKind& kind : kVendorAndClass) {
        if (kind.function == urb.UrbHeader.Function) {
          return vendorOrClassCall(urb, kind);
        }
      }
      return USBD_STATUS_INVALID_URB_FUNCTION;
  }
}

USBD_STATUS runControl(hardware::UsbDeviceModel& model, const ControlCall& call, const std::optional<Fault>& fault) {
  // Cleared up front so that the early returns below, for a fault, a stall or no response, report
  // no bytes moved.
  if (call.transferred != nullptr) {
    *call.transferred = 0;
  }
  // A CONTROL_TRANSFER packet may state another length than the buffer has; the smaller one
  // counts, so wLength 4 with an 8-byte buffer sends 4.
  const ULONG sent = call.isIn() ? 0 : std::min<ULONG>(call.bufferLength, call.setup.wLength);
  hardware::ControlRequest request{call.setup, {}};
  if (sent > 0) {
    request.data = {call.buffer, sent};
  }
  // Such a fault keeps the request from model.control; the model merely records it, and for a
  // device that is gone not even that.
  if (fault && fault->failsAtOnce()) {
    if (fault->kind != FaultKind::deviceGone) {
      model.recordFaulted(request, fault->kind == FaultKind::stall ? hardware::ControlOutcome::stall
                                                                   : hardware::ControlOutcome::notResponding);
    }
    return fault->failureStatus();
  }
  hardware::ControlAnswer answer = model.control(request);
  switch (answer.outcome) {
    case hardware::ControlOutcome::stall:
      return USBD_STATUS_STALL_PID;
    case hardware::ControlOutcome::notResponding:
      return USBD_STATUS_DEV_NOT_RESPONDING;
    case hardware::ControlOutcome::ack:
      break;
  }
  // Without a data stage the acknowledgement is the whole result. This return also guards the
  // writes through transferred below.
  if (call.transferred == nullptr) {
    return USBD_STATUS_SUCCESS;
  }
  USBD_STATUS status = USBD_STATUS_SUCCESS;
  if (call.isIn()) {
    status = answerIn(call, std::move(answer.data), fault);
  } else {
    *call.transferred = sent;
  }
  // Applied last, as it overrides the real count and status: a 64-byte buffer with amount 8
  // reports 72 bytes and success, whatever was really copied.
  if (fault && fault->kind == FaultKind::overstatedLength) {
    *call.transferred = call.bufferLength + fault->amount;
    status = USBD_STATUS_SUCCESS;
  }
  return status;
}

}  // namespace usb::detail

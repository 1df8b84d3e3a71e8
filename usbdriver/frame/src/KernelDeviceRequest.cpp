// Class and vendor control requests through the lower device: the retries, the halted control pipe, the device
// that left, and the device reset.
#include <algorithm>
#include <cstring>

#include "frame/UsbCallSync.h"
#include "frame/VLKernelDevice.h"
#include "frame/VendorOrClassRequest.h"
// After the kernel device, whose headers declare what it uses.
#include "engine/VLDevice.h"
#include "nt/Irql.h"
#include "nt/Pool.h"
#include "usb/UrbBuild.h"
#include "vncore/Trace.h"

namespace {

constexpr ULONG kPoolTag = 0x7152764c;  // "LvRq"
// These bound the repeats after the first attempt. The loop in sendRequest runs while attempt <=
// retries, so 1 to 5 retries mean two to six calls at the most.
constexpr ULONG kMinRetries = 1;
constexpr ULONG kMaxRetries = 5;
constexpr UCHAR kResetRequest = 'R';
constexpr UCHAR kResetRequestLower = 'r';

// One row pairs a request type and recipient, as they are coded in bmRequestType, with the URB
// function that carries such a request.
struct RequestKind {
  UCHAR type;
  UCHAR recipient;
  USHORT function;
};

constexpr RequestKind kFunctions[] = {
    {control::kClass, control::kToDevice, URB_FUNCTION_CLASS_DEVICE},
    {control::kClass, control::kToInterface, URB_FUNCTION_CLASS_INTERFACE},
    {control::kClass, control::kToEndpoint, URB_FUNCTION_CLASS_ENDPOINT},
    {control::kClass, control::kToOther, URB_FUNCTION_CLASS_OTHER},
    {control::kVendor, control::kToDevice, URB_FUNCTION_VENDOR_DEVICE},
    {control::kVendor, control::kToInterface, URB_FUNCTION_VENDOR_INTERFACE},
    {control::kVendor, control::kToEndpoint, URB_FUNCTION_VENDOR_ENDPOINT},
    {control::kVendor, control::kToOther, URB_FUNCTION_VENDOR_OTHER},
};

// A zeroed URB of that size from non-paged pool; null without pool.
PURB allocateUrb(SIZE_T size) {
  auto* urb = static_cast<PURB>(ExAllocatePoolWithTag(NonPagedPool, size, kPoolTag));
  if (urb != nullptr) {
    std::memset(urb, 0, size);
  }
  return urb;
}

// Recognises the vendor reset in either letter case. It has to go to the device itself with value
// and index both 0; any other combination counts as an ordinary request.
bool isDeviceReset(UCHAR direction, UCHAR type, UCHAR recipient, UCHAR request, USHORT value, USHORT index) {
  return direction == control::kHostToDevice && type == control::kVendor && recipient == control::kToDevice &&
         (request == kResetRequest || request == kResetRequestLower) && value == 0 && index == 0;
}

}  // namespace

// Searches the table for the exact pair. A type other than class or vendor has no row, so the
// result is empty and deviceRequest refuses the request.
std::optional<USHORT> control::urbFunctionFor(UCHAR type, UCHAR recipient) {
  for (const RequestKind& kind : kFunctions) {
    if (kind.type == type && kind.recipient == recipient) {
      return kind.function;
    }
  }
  return std::nullopt;
}

// Runs one control request and waits for it. On entry length is the size of the buffer, on return
// the number of bytes transferred; it is cleared first, so every failure reports 0.
NTSTATUS VLKernelDevice::deviceRequest(UCHAR direction, UCHAR type, UCHAR recipient, UCHAR request, USHORT value,
                                       USHORT index, PVOID buffer, ULONG& length, bool pauseStreaming, ULONG retries,
                                       bool allowInFailure) {
  const ULONG offered = length;
  length = 0;
  // The request is sent synchronously and waits for its answer, which is only allowed at
  // PASSIVE_LEVEL.
  if (KeGetCurrentIrql() > PASSIVE_LEVEL) {
    return STATUS_INVALID_LEVEL;
  }
  retries = std::clamp(retries, kMinRetries, kMaxRetries);
  const std::optional<USHORT> function = control::urbFunctionFor(type, recipient);
  // A null buffer is accepted only when no data is offered, which is how callReplug sends its
  // reset.
  if (!function || offered > control::kMaxDataLength || (offered > 0 && buffer == nullptr)) {
    return STATUS_INVALID_PARAMETER;
  }
  PURB urb = allocateUrb(sizeof(_URB_CONTROL_VENDOR_OR_CLASS_REQUEST));
  if (urb == nullptr) {
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  // The tests run left to right, so suspendStreaming is called only for a caller that asked for it
  // and a model that qualifies. The flag is true only if it reported success, and the resume below
  // depends on it.
  const bool suspended = pauseStreaming && m_pcDevice != nullptr && m_pcDevice->isTrellisCompatible() &&
                         !m_pcDevice->isZelmDevice() && m_pcDevice->suspendStreaming();
  NTSTATUS status =
      sendRequest(*function, direction, request, value, index, buffer, urb, offered, allowInFailure, retries);
  const USBD_STATUS usbdStatus = urb->UrbHeader.Status;
  // The call can succeed while the URB carries an error. USBD error codes are negative, so
  // NT_SUCCESS on the copied value is false and the steps below treat it as a failure.
  if (NT_SUCCESS(status) && USBD_ERROR(usbdStatus)) {
    status = usbdStatus;
  }
  if (!NT_SUCCESS(status) && m_pcDevice != nullptr && m_pcDevice->isTrellisBaseDevice()) {
    m_pcDevice->onHardwareDeviceFailure(status);
  }
  if (NT_SUCCESS(status)) {
    // The bus driver writes the actual count back here, and short transfers are allowed: a device
    // that answers 18 bytes to an offer of 64 gives 18.
    length = urb->UrbControlVendorClassRequest.TransferBufferLength;
    if (length > offered) {
      Core::debugPrint("ALERT: pUrb->UrbControlVendorClassRequest.TransferBufferLength(%d) > uLength(%d)\n",
                       static_cast<int>(length), static_cast<int>(offered));
      // The caller trusts length as a count of valid bytes in its buffer, so it must never exceed
      // what was offered.
      length = offered;
    }
  }
  ExFreePoolWithTag(urb, kPoolTag);
  const bool deviceTrellis = m_pcDevice != nullptr && m_pcDevice->isTrellisCompatible();
  // After a successful reset a suspended stream is not resumed; in every other case, failures
  // included, it is.
  if (NT_SUCCESS(status) && deviceTrellis && isDeviceReset(direction, type, recipient, request, value, index)) {
    Core::debugPrint("RESET REQUEST TO DEVICE - from ASIO\n");
  } else if (suspended) {
    m_pcDevice->resumeStreaming();
  }
  return status;
}

// Repeats the request until it succeeds, the device has left or the attempts run out. The URB
// belongs to the caller, who reads its status and length afterwards.
NTSTATUS VLKernelDevice::sendRequest(USHORT function, UCHAR direction, UCHAR request, USHORT value, USHORT index,
                                     PVOID buffer, PURB urb, ULONG offered, bool allowInFailure, ULONG retries) {
  const ULONG flags = USBD_SHORT_TRANSFER_OK | (direction == control::kDeviceToHost ? USBD_TRANSFER_DIRECTION_IN : 0);
  // This is the answer when the first attempt is already refused; a refusal later on returns the
  // status of the last attempt.
  NTSTATUS status = STATUS_UNSUCCESSFUL;
  for (ULONG attempt = 0; attempt <= retries; ++attempt) {
    // Tested before each attempt, because a removal or a hardware failure can begin while an
    // earlier one is waiting. allowInFailure lifts only the hardware failure test, not the two
    // removal tests.
    const bool refused = m_bSurpriseRemovalCalled != 0 || mRemoving != 0 ||
                         (m_pcDevice != nullptr && m_pcDevice->hasHardwareFailure() != 0 && !allowInFailure);
    if (refused) {
      break;
    }
    // The previous attempt left its status and length in the URB, so it is cleared and built anew
    // each time.
    std::memset(urb, 0, sizeof(_URB_CONTROL_VENDOR_OR_CLASS_REQUEST));
    UsbBuildVendorRequest(urb, function, sizeof(_URB_CONTROL_VENDOR_OR_CLASS_REQUEST), flags, 0, request, value, index,
                          buffer, nullptr, offered, nullptr);
    status = usbCallSync(urb, m_pLowerDriver);
    if (NT_SUCCESS(status)) {
      break;
    }
    const USBD_STATUS usbdStatus = urb->UrbHeader.Status;
    Core::debugPrint("   deviceRequest Callresult:%08X iRetry:%d URB-status:%08X", static_cast<unsigned>(status),
                     static_cast<int>(attempt), static_cast<unsigned>(usbdStatus));
    // Once the halt is cleared the request is not sent again. The URB still holds the halted
    // status, which deviceRequest turns into its result, so the caller sees a failure. If the
    // clearing fails, its status takes over and the loop goes on.
    if (usbdStatus == USBD_STATUS_HALTED) {
      status = clearDeviceFeature();
      if (NT_SUCCESS(status)) {
        break;
      }
    }
    // The device left: it hears of it now, and no further attempt is made.
    if (status == STATUS_DEVICE_NOT_CONNECTED) {
      if (m_pcDevice != nullptr) {
        m_pcDevice->onHardwareDeviceFailure(status);
      }
      break;
    }
  }
  return status;
}

// Uses a URB of its own, so the status of the request that met the halt survives in the caller's
// URB.
NTSTATUS VLKernelDevice::clearDeviceFeature() {
  PURB urb = allocateUrb(sizeof(_URB_CONTROL_FEATURE_REQUEST));
  if (urb == nullptr) {
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  UsbBuildFeatureRequest(urb, URB_FUNCTION_CLEAR_FEATURE_TO_DEVICE, 0, 0, nullptr);
  const NTSTATUS status = usbCallSync(urb, m_pLowerDriver);
  ExFreePoolWithTag(urb, kPoolTag);
  return status;
}

// Unpacks a request whose data follows the header directly in the same buffer. length covers
// header and data on entry, but only the transferred data on return.
NTSTATUS VLKernelDevice::vendorOrClassRequest(VENDOR_OR_CLASS_REQUEST* request, ULONG& length) {
  const ULONG total = length;
  length = 0;
  if (request == nullptr || total < sizeof(VENDOR_OR_CLASS_REQUEST)) {
    return STATUS_INVALID_PARAMETER;
  }
  // Bit 7 is the direction, bits 5 and 6 the type and bits 0 to 4 the recipient. For example 0xC0
  // splits into 0x80, 0x40 and 0: a vendor request to the device that reads data.
  const UCHAR requestType = request->bmRequestType;
  const auto direction = static_cast<UCHAR>(requestType & 0x80);
  const auto type = static_cast<UCHAR>(requestType & 0x60);
  const auto recipient = static_cast<UCHAR>(requestType & 0x1F);
  ULONG dataLength = total - sizeof(VENDOR_OR_CLASS_REQUEST);
  const NTSTATUS status = deviceRequest(direction, type, recipient, request->bRequest, request->wValue, request->wIndex,
                                        request + 1, dataLength, true, kMaxRetries, false);
  length = dataLength;
  return status;
}

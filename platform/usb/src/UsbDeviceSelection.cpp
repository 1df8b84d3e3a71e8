// SELECT_CONFIGURATION and SELECT_INTERFACE. The interfaces and endpoints come from the device's own reading
// of its configuration (hardware::ConfigurationLayout), the interface records from the driver's request,
// each bounded by the request's length; a record without room for all its interface's pipes is refused.
#include <cstddef>

#include "ControlCall.h"
#include "PipeTable.h"
#include "nt/KernelRules.h"
#include "usb/UsbDevice.h"
#include "usb/UsbdConfigurationRequest.h"
#include "usb/UsbdNtStatus.h"

namespace usb {

namespace {

// Counts the whole pipe entries that fit in the record's Length: room for two and a half gives 2.
// A record shorter than its head gives 0, as the unsigned subtraction would otherwise wrap to a
// huge count.
ULONG pipeRoom(const USBD_INTERFACE_INFORMATION& record) {
  const SIZE_T head = GET_USBD_INTERFACE_SIZE(0);
  return record.Length < head ? 0 : static_cast<ULONG>((record.Length - head) / sizeof(USBD_PIPE_INFORMATION));
}

// Whether the record can take the interface: NOT_FOUND, BUFFER_TOO_SMALL or SUCCESS.
USBD_STATUS checkRecord(const hardware::ConfigurationLayout& layout, const USBD_INTERFACE_INFORMATION& record) {
  const hardware::InterfaceLayout* found = layout.find(record.InterfaceNumber, record.AlternateSetting);
  if (found == nullptr) {
    return USBD_STATUS_INTERFACE_NOT_FOUND;
  }
  return pipeRoom(record) < found->endpoints.size() ? USBD_STATUS_BUFFER_TOO_SMALL : USBD_STATUS_SUCCESS;
}

// Requires a record that passed checkRecord for this interface, since the loop writes one entry
// per selected pipe without testing the room. NumberOfPipes is set from the selection, whatever
// the driver put there.
void answerRecord(USBD_INTERFACE_INFORMATION& record, const hardware::InterfaceLayout& layout,
                  const detail::PipeTable::Interface& selected) {
  record.Class = layout.interfaceClass;
  record.SubClass = layout.subClass;
  record.Protocol = layout.protocol;
  record.InterfaceHandle = selected.handle;
  record.NumberOfPipes = static_cast<ULONG>(selected.pipes.size());
  for (ULONG at = 0; at < record.NumberOfPipes; ++at) {
    const detail::Pipe& pipe = *selected.pipes[at];
    USBD_PIPE_INFORMATION& information = record.Pipes[at];
    information.MaximumPacketSize = pipe.endpoint.wMaxPacketSize;
    information.EndpointAddress = pipe.endpoint.bEndpointAddress;
    information.Interval = pipe.endpoint.bInterval;
    information.PipeType = pipe.type();
    information.PipeHandle = pipe.handle;
  }
}

NTSTATUS finish(URB& urb, USBD_STATUS status) {
  urb.UrbHeader.Status = status;
  return irpStatusOf(status);
}

}  // namespace

NTSTATUS UsbDevice::selectConfiguration(URB& urb) {
  nt::requireIrqlAtMost(PASSIVE_LEVEL, "URB_FUNCTION_SELECT_CONFIGURATION", __builtin_return_address(0));
  auto& request = urb.UrbSelectConfiguration;
  // Makes the descriptor and handle fields readable; the interface records after them are bounded
  // by forEachInterfaceInformation.
  if (request.Hdr.Length < offsetof(_URB_SELECT_CONFIGURATION, Interface)) {
    return finish(urb, USBD_STATUS_INVALID_PARAMETER);
  }
  // Held to the end, so no pipe lookup sees the table between the old and the new configuration.
  std::lock_guard lock(mLock);
  // Comes before the request is examined, so the pending pipe transfers are canceled even when the
  // selection is refused below.
  endPipeTransfers(std::nullopt, USBD_STATUS_CANCELED);
  if (request.ConfigurationDescriptor == nullptr) {
    // A null descriptor deselects the configuration. The table is emptied first and stays empty
    // even if the device fails the request.
    mPipes->configure(0);
    request.ConfigurationHandle = nullptr;
    return finish(urb, sendRequest(detail::standardRequest(BMREQUEST_TO_DEVICE, USB_REQUEST_SET_CONFIGURATION, 0, 0)));
  }
  const UCHAR value = request.ConfigurationDescriptor->bConfigurationValue;
  const hardware::ConfigurationLayout* layout = mModel->configurationLayout(value);
  if (layout == nullptr) {
    return finish(urb, USBD_STATUS_INVALID_PARAMETER);
  }
  USBD_STATUS status = USBD_STATUS_SUCCESS;
  // This first pass only checks. Nothing is sent to the device and the table is unchanged until
  // the records have passed.
  const bool whole = forEachInterfaceInformation(request, [&](USBD_INTERFACE_INFORMATION& record) {
    status = checkRecord(*layout, record);
    return USBD_SUCCESS(status);
  });
  // Tested ahead of status, so an incomplete walk answers INVALID_PARAMETER whatever the last
  // record gave.
  if (!whole) {
    return finish(urb, USBD_STATUS_INVALID_PARAMETER);
  }
  if (USBD_SUCCESS(status)) {
    status = sendRequest(detail::standardRequest(BMREQUEST_TO_DEVICE, USB_REQUEST_SET_CONFIGURATION, value, 0));
  }
  // On a refused record or a failed request the table still holds the former configuration and its
  // pipes.
  if (!USBD_SUCCESS(status)) {
    return finish(urb, status);
  }
  mPipes->configure(value);
  forEachInterfaceInformation(request, [&](USBD_INTERFACE_INFORMATION& record) {
    // The dereference relies on the first pass, which found this interface and alternate for the
    // same record.
    const hardware::InterfaceLayout& chosen = *layout->find(record.InterfaceNumber, record.AlternateSetting);
    // Alternate 0 is already in effect after SET_CONFIGURATION, so only other settings need a
    // request.
    if (chosen.alternate != 0) {
      status = sendRequest(
          detail::standardRequest(BMREQUEST_TO_INTERFACE, USB_REQUEST_SET_INTERFACE, chosen.alternate, chosen.number));
    }
    // Pipes are created and reported only once the device has accepted the setting.
    if (USBD_SUCCESS(status)) {
      answerRecord(record, chosen, mPipes->select(chosen));
    }
    return USBD_SUCCESS(status);
  });
  if (!USBD_SUCCESS(status)) {
    // A failure at a later interface also drops the pipes of the earlier ones, so no half-built
    // configuration remains in the table.
    mPipes->configure(0);
    return finish(urb, status);
  }
  request.ConfigurationHandle = mPipes->configurationHandle();
  return finish(urb, USBD_STATUS_SUCCESS);
}

NTSTATUS UsbDevice::selectInterface(URB& urb) {
  nt::requireIrqlAtMost(PASSIVE_LEVEL, "URB_FUNCTION_SELECT_INTERFACE", __builtin_return_address(0));
  auto& request = urb.UrbSelectInterface;
  constexpr SIZE_T head = offsetof(_URB_SELECT_INTERFACE, Interface);
  // The first test also protects the second: with Hdr.Length at least head, the subtraction cannot
  // wrap. The record's own Length must then lie within the URB, because pipeRoom relies on it.
  if (request.Hdr.Length < head + GET_USBD_INTERFACE_SIZE(0) || request.Interface.Length > request.Hdr.Length - head) {
    return finish(urb, USBD_STATUS_INVALID_PARAMETER);
  }
  std::lock_guard lock(mLock);
  // A handle from an earlier configuration is refused here.
  if (!mPipes->isConfigured() || request.ConfigurationHandle != mPipes->configurationHandle()) {
    return finish(urb, USBD_STATUS_INVALID_PARAMETER);
  }
  USBD_INTERFACE_INFORMATION& record = request.Interface;
  // The layout can be dereferenced because selectConfiguration stores a nonzero value only after
  // finding the layout for it.
  const hardware::ConfigurationLayout& layout = *mModel->configurationLayout(mPipes->configurationValue());
  const USBD_STATUS fits = checkRecord(layout, record);
  // Refused before any transfer is ended, so a bad record leaves the interface's pipes working.
  if (!USBD_SUCCESS(fits)) {
    return finish(urb, fits);
  }
  const hardware::InterfaceLayout& chosen = *layout.find(record.InterfaceNumber, record.AlternateSetting);
  // Only this interface's transfers end; those of other interfaces go on. They are canceled even
  // if the device then fails the request.
  endPipeTransfers(chosen.number, USBD_STATUS_CANCELED);
  const USBD_STATUS status = sendRequest(
      detail::standardRequest(BMREQUEST_TO_INTERFACE, USB_REQUEST_SET_INTERFACE, chosen.alternate, chosen.number));
  // On failure the table keeps the pipes of the former alternate setting.
  if (USBD_SUCCESS(status)) {
    answerRecord(record, chosen, mPipes->select(chosen));
  }
  return finish(urb, status);
}

}  // namespace usb

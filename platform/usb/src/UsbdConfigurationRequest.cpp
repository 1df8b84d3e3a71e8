/*
 * Builds the URB that selects a configuration from a caller's list of interface descriptors, and
 * walks the interface records inside such a URB. The builder goes through the list twice: the
 * first pass checks the descriptors and adds up the size, the second fills one variable-length
 * record per entry. The walk steps from record to record by Length and hands them to a callback
 * until the URB ends, the callback declines or a record does not fit.
 */
#include "usb/UsbdConfigurationRequest.h"

#include <cstring>

#include "UsbdBounds.h"
#include "nt/Pool.h"
#include "usb/UrbBuild.h"

namespace {

// The size goes into the URB as a USHORT, so a larger request could not state its own length.
inline constexpr SIZE_T kLargestRequest = 0xFFFF;
// "USBD" in memory order.
inline constexpr ULONG kRequestTag = 'U' | 'S' << 8 | 'B' << 16 | 'D' << 24;

bool isWholeInterfaceDescriptor(const USB_CONFIGURATION_DESCRIPTOR* configuration, ULONG held,
                                const USB_INTERFACE_DESCRIPTOR* descriptor) {
  // The range test has to come first: it keeps bLength and bDescriptorType from being read outside
  // the held bytes.
  return usb::detail::liesInside(configuration, held, descriptor, sizeof(USB_INTERFACE_DESCRIPTOR)) &&
         descriptor->bLength >= sizeof(USB_INTERFACE_DESCRIPTOR) &&
         descriptor->bDescriptorType == USB_INTERFACE_DESCRIPTOR_TYPE;
}

// A record whose Length covers its pipes and keeps the next record aligned.
bool holdsItsPipes(const USBD_INTERFACE_INFORMATION& record) {
  // Size of a record without pipes. Testing Length against it first keeps Length - head from
  // wrapping around.
  const SIZE_T head = GET_USBD_INTERFACE_SIZE(0);
  return record.Length >= head && record.Length % alignof(USBD_INTERFACE_INFORMATION) == 0 &&
         record.NumberOfPipes <= (record.Length - head) / sizeof(USBD_PIPE_INFORMATION);
}

}  // namespace

PURB USBD_CreateConfigurationRequestEx(PUSB_CONFIGURATION_DESCRIPTOR configurationDescriptor,
                                       PUSBD_INTERFACE_LIST_ENTRY interfaceList, ULONG bufferLength) {
  const ULONG held = usb::detail::configurationBytesHeld(configurationDescriptor, bufferLength);
  if (held == 0 || interfaceList == nullptr) {
    return nullptr;
  }
  SIZE_T interfaces = 0;
  SIZE_T pipes = 0;
  // The list ends at the first entry whose InterfaceDescriptor is null, so the caller must supply
  // that entry.
  for (auto* entry = interfaceList; entry->InterfaceDescriptor != nullptr; ++entry) {
    if (!isWholeInterfaceDescriptor(configurationDescriptor, held, entry->InterfaceDescriptor)) {
      return nullptr;
    }
    ++interfaces;
    pipes += entry->InterfaceDescriptor->bNumEndpoints;
    // Tested after each entry, so the sums stay small and the cast to USHORT below loses nothing.
    if (GET_SELECT_CONFIGURATION_REQUEST_SIZE(interfaces, pipes) > kLargestRequest) {
      return nullptr;
    }
  }
  if (interfaces == 0) {
    return nullptr;
  }
  const SIZE_T size = GET_SELECT_CONFIGURATION_REQUEST_SIZE(interfaces, pipes);
  auto* urb = static_cast<PURB>(ExAllocatePoolWithTag(NonPagedPool, size, kRequestTag));
  if (urb == nullptr) {
    return nullptr;
  }
  std::memset(urb, 0, size);
  UsbBuildSelectConfigurationRequest(urb, static_cast<USHORT>(size), configurationDescriptor);
  auto* record = reinterpret_cast<UCHAR*>(&urb->UrbSelectConfiguration.Interface);
  for (auto* entry = interfaceList; entry->InterfaceDescriptor != nullptr; ++entry) {
    const USB_INTERFACE_DESCRIPTOR& descriptor = *entry->InterfaceDescriptor;
    auto* information = reinterpret_cast<PUSBD_INTERFACE_INFORMATION>(record);
    information->Length = static_cast<USHORT>(GET_USBD_INTERFACE_SIZE(descriptor.bNumEndpoints));
    information->InterfaceNumber = descriptor.bInterfaceNumber;
    information->AlternateSetting = descriptor.bAlternateSetting;
    information->NumberOfPipes = descriptor.bNumEndpoints;
    for (ULONG pipe = 0; pipe < information->NumberOfPipes; ++pipe) {
      information->Pipes[pipe].MaximumTransferSize = USBD_DEFAULT_MAXIMUM_TRANSFER_SIZE;
    }
    // Points into the URB, so it is valid only as long as the URB is.
    entry->Interface = information;
    record += information->Length;
  }
  return urb;
}

namespace usb {

bool forEachInterfaceInformation(_URB_SELECT_CONFIGURATION& request,
                                 const std::function<bool(USBD_INTERFACE_INFORMATION&)>& visit) {
  auto* const begin = reinterpret_cast<UCHAR*>(&request);
  const SIZE_T end = request.Hdr.Length;
  for (SIZE_T at = offsetof(_URB_SELECT_CONFIGURATION, Interface); at < end;) {
    if (end - at < GET_USBD_INTERFACE_SIZE(0)) {
      return false;
    }
    auto& information = *reinterpret_cast<PUSBD_INTERFACE_INFORMATION>(begin + at);
    // An accepted Length is at least the size of a record without pipes, so the walk always moves
    // forward.
    if (!holdsItsPipes(information) || information.Length > end - at) {
      return false;
    }
    if (!visit(information)) {
      // Stopping early is the visitor's choice; false is kept for records that do not fit.
      return true;
    }
    at += information.Length;
  }
  return true;
}

}  // namespace usb

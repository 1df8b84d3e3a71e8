// Fillers for the URB forms that drivers build. Each sets the header (length and function) and the
// request's fields; fields it does not name keep what the caller put there.
#pragma once

#include "usb/Urb.h"

// Fills a transfer for a bulk or interrupt pipe; both kinds share one function code, and the pipe
// handle tells them apart. length is the size of the URB record (72 bytes in 32-bit code, 128 in
// 64-bit), while transferBufferLength counts the data.
inline VOID UsbBuildInterruptOrBulkTransferRequest(PURB urb, USHORT length, USBD_PIPE_HANDLE pipeHandle,
                                                   PVOID transferBuffer, PMDL transferBufferMDL,
                                                   ULONG transferBufferLength, ULONG transferFlags, PURB link) {
  auto& request = urb->UrbBulkOrInterruptTransfer;
  request.Hdr.Function = URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER;
  request.Hdr.Length = length;
  request.PipeHandle = pipeHandle;
  // The stack replaces this with the bytes moved, so a URB that is used again needs its length set
  // anew before each submission.
  request.TransferBufferLength = transferBufferLength;
  request.TransferBufferMDL = transferBufferMDL;
  request.TransferBuffer = transferBuffer;
  request.TransferFlags = transferFlags;
  request.UrbLink = link;
}

// GET_DESCRIPTOR_FROM_DEVICE of descriptorType and descriptorIndex (languageId for strings).
inline VOID UsbBuildGetDescriptorRequest(PURB urb, USHORT length, UCHAR descriptorType, UCHAR descriptorIndex,
                                         USHORT languageId, PVOID transferBuffer, PMDL transferBufferMDL,
                                         ULONG transferBufferLength, PURB link) {
  // This record has Reserved0 where the transfer records keep TransferFlags, so the caller gives
  // no direction: reading a descriptor always moves data in.
  auto& request = urb->UrbControlDescriptorRequest;
  request.Hdr.Function = URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE;
  request.Hdr.Length = length;
  request.TransferBufferLength = transferBufferLength;
  request.TransferBufferMDL = transferBufferMDL;
  request.TransferBuffer = transferBuffer;
  request.DescriptorType = descriptorType;
  request.Index = descriptorIndex;
  request.LanguageId = languageId;
  request.UrbLink = link;
}

// A CLEAR_FEATURE_TO_* request (function) of featureSelector to index.
inline VOID UsbBuildFeatureRequest(PURB urb, USHORT function, USHORT featureSelector, USHORT index, PURB link) {
  auto& request = urb->UrbControlFeatureRequest;
  request.Hdr.Function = function;
  // The size is fixed, as a feature request has no data stage; the places of the buffer fields are
  // reserved in this record.
  request.Hdr.Length = sizeof(_URB_CONTROL_FEATURE_REQUEST);
  request.FeatureSelector = featureSelector;
  request.Index = index;
  request.UrbLink = link;
}

// A null configurationDescriptor unconfigures the device.
inline VOID UsbBuildSelectConfigurationRequest(PURB urb, USHORT length,
                                               PUSB_CONFIGURATION_DESCRIPTOR configurationDescriptor) {
  // Only the header and the descriptor are set here. When a configuration is selected, the caller
  // also fills the interface records from Interface on, and length must cover them all, because
  // forEachInterfaceInformation walks no further than Hdr.Length.
  auto& request = urb->UrbSelectConfiguration;
  request.Hdr.Function = URB_FUNCTION_SELECT_CONFIGURATION;
  request.Hdr.Length = length;
  request.ConfigurationDescriptor = configurationDescriptor;
}

// length is GET_SELECT_INTERFACE_REQUEST_SIZE of the interface's pipes; the interface record gets the rest.
inline VOID UsbBuildSelectInterfaceRequest(PURB urb, USHORT length, USBD_CONFIGURATION_HANDLE configurationHandle,
                                           UCHAR interfaceNumber, UCHAR alternateSetting) {
  auto& request = urb->UrbSelectInterface;
  request.Hdr.Function = URB_FUNCTION_SELECT_INTERFACE;
  request.Hdr.Length = length;
  request.Interface.AlternateSetting = alternateSetting;
  request.Interface.InterfaceNumber = interfaceNumber;
  // The interface record takes what is left after the fixed part. In 32-bit code a one-pipe
  // request has 56 bytes and Interface starts at 20, so the record gets 36. length must not be
  // below that offset, or the subtraction wraps around.
  request.Interface.Length = static_cast<USHORT>(length - offsetof(_URB_SELECT_INTERFACE, Interface));
  request.ConfigurationHandle = configurationHandle;
}

// A CLASS_* or VENDOR_* request (function); transferFlags give the direction.
inline VOID UsbBuildVendorRequest(PURB urb, USHORT function, USHORT length, ULONG transferFlags, UCHAR reservedBits,
                                  UCHAR request, USHORT value, USHORT index, PVOID transferBuffer,
                                  PMDL transferBufferMDL, ULONG transferBufferLength, PURB link) {
  // Named vendor because request is already the parameter for the request byte of the setup
  // packet.
  auto& vendor = urb->UrbControlVendorClassRequest;
  vendor.Hdr.Function = function;
  vendor.Hdr.Length = length;
  vendor.TransferBufferLength = transferBufferLength;
  vendor.TransferBufferMDL = transferBufferMDL;
  vendor.TransferBuffer = transferBuffer;
  vendor.RequestTypeReservedBits = reservedBits;
  vendor.Request = request;
  vendor.Value = value;
  vendor.Index = index;
  // USBD_TRANSFER_DIRECTION_IN has to be given for a request that reads; the function code names
  // only the type and the recipient.
  vendor.TransferFlags = transferFlags;
  vendor.UrbLink = link;
}

// ABORT_PIPE or SYNC_RESET_PIPE_AND_CLEAR_STALL (function) of pipeHandle.
inline VOID UsbBuildPipeRequest(PURB urb, USHORT function, USBD_PIPE_HANDLE pipeHandle) {
  auto& request = urb->UrbPipeRequest;
  request.Hdr.Function = function;
  // Both pipe functions use this same record, so its size serves either one: 24 bytes in 32-bit
  // code, 40 in 64-bit.
  request.Hdr.Length = sizeof(_URB_PIPE_REQUEST);
  request.PipeHandle = pipeHandle;
}

// Sets the header alone, since the request has no input; FrameNumber is where the answer arrives,
// and it holds the caller's old value until then.
inline VOID UsbBuildGetCurrentFrameNumberRequest(PURB urb) {
  auto& request = urb->UrbGetCurrentFrameNumber;
  request.Hdr.Function = URB_FUNCTION_GET_CURRENT_FRAME_NUMBER;
  request.Hdr.Length = sizeof(_URB_GET_CURRENT_FRAME_NUMBER);
}

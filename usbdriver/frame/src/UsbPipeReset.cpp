/*
 * Brings a USB pipe back into use with two synchronous requests, an abort and then a reset that
 * clears the stall, both built in one pool block.
 */
#include "frame/UsbPipeReset.h"

#include <cstring>

#include "engine/UsbEndpoint.h"
#include "frame/UsbCallSync.h"
#include "nt/Pool.h"
#include "usb/UrbBuild.h"

namespace {

constexpr ULONG kPoolTag = 0x7252764c;  // "LvRr"

NTSTATUS sendPipeRequest(PURB urb, USHORT function, HANDLE pipeHandle, PDEVICE_OBJECT lowerDevice) {
  // The block serves twice, so it is cleared of what the previous request left in it.
  std::memset(urb, 0, sizeof(_URB_PIPE_REQUEST));
  UsbBuildPipeRequest(urb, function, static_cast<USBD_PIPE_HANDLE>(pipeHandle));
  return usbCallSync(urb, lowerDevice);
}

}  // namespace

namespace USB {

NTSTATUS resetPipe(UsbEndpoint* pipe, PDEVICE_OBJECT lowerDevice) {
  // Without a pipe, device or handle there is nothing to reset, which counts as success.
  if (pipe == nullptr || lowerDevice == nullptr || pipe->pipeHandle() == nullptr) {
    return STATUS_SUCCESS;
  }
  auto* urb = static_cast<PURB>(ExAllocatePoolWithTag(NonPagedPool, sizeof(_URB_PIPE_REQUEST), kPoolTag));
  if (urb == nullptr) {
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  // The abort comes first to end outstanding transfers; only the status of the reset is returned.
  sendPipeRequest(urb, URB_FUNCTION_ABORT_PIPE, pipe->pipeHandle(), lowerDevice);
  const NTSTATUS status =
      sendPipeRequest(urb, URB_FUNCTION_SYNC_RESET_PIPE_AND_CLEAR_STALL, pipe->pipeHandle(), lowerDevice);
  ExFreePoolWithTag(urb, kPoolTag);
  return status;
}

}  // namespace USB

// The pipe operations of the kernel device, the bus frame number and the device descriptor probe.
#include <cstring>

#include "engine/UsbEndpoint.h"
#include "frame/UsbCallSync.h"
#include "frame/VLKernelDevice.h"
// After the kernel device, whose headers declare what it uses.
#include "engine/VLDevice.h"
#include "nt/Irql.h"
#include "nt/Pool.h"
#include "usb/UrbBuild.h"
#include "vncore/Trace.h"

namespace {

constexpr ULONG kPoolTag = 0x7050764c;  // "LvPp"
constexpr ULONG kNoFrame = 0xFFFFFFFF;
constexpr UCHAR kDeviceDescriptorType = 1;
constexpr ULONG kDeviceDescriptorLength = 18;

NTSTATUS abortPipe(PDEVICE_OBJECT lowerDevice, const UsbEndpoint& pipe) {
  auto* urb = static_cast<PURB>(ExAllocatePoolWithTag(NonPagedPool, sizeof(_URB_PIPE_REQUEST), kPoolTag));
  if (urb == nullptr) {
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  std::memset(urb, 0, sizeof(_URB_PIPE_REQUEST));
  UsbBuildPipeRequest(urb, URB_FUNCTION_ABORT_PIPE, pipe.pipeHandle());
  const NTSTATUS status = usbCallSync(urb, lowerDevice);
  ExFreePoolWithTag(urb, kPoolTag);
  return status;
}

}  // namespace

ULONG VLKernelDevice::getCurrentFrame() {
  if (m_pcDevice != nullptr && m_pcDevice->hasHardwareFailure() != 0) {
    return kNoFrame;
  }
  if (m_cBusInterface0.BusContext == nullptr || m_cBusInterface0.QueryBusTime == nullptr) {
    return kNoFrame;
  }
  ULONG frame = 0;
  const NTSTATUS status = m_cBusInterface0.QueryBusTime(m_cBusInterface0.BusContext, &frame);
  if (!NT_SUCCESS(status)) {
    if (m_pcDevice != nullptr) {
      m_pcDevice->onHardwareDeviceFailure(status);
    }
    return kNoFrame;
  }
  return frame;
}

void VLKernelDevice::selectAlternateSetting(bool streaming, UsbInterface*, UsbEndpoint* pipe) {
  // The streaming set-up sizes the transfers of a selected pipe; an unselected one transfers nothing.
  if (pipe != nullptr && !streaming) {
    pipe->setTransferSize(0);
  }
}

bool VLKernelDevice::setPipeTransferSize(UsbEndpoint* pipe, ULONG size) {
  if (pipe != nullptr) {
    pipe->setTransferSize(size);
  }
  return true;
}

NTSTATUS VLKernelDevice::abortPipes() {
  if (KeGetCurrentIrql() > PASSIVE_LEVEL) {
    return STATUS_INVALID_LEVEL;
  }
  if (m_pcDevice == nullptr) {
    return STATUS_SUCCESS;
  }
  m_pcDevice->stopStreaming(0, "VLKernelDevice::abortPipes");
  // A device that left the bus took its pipes with it: nothing is sent to it any more.
  if (m_bSurpriseRemovalCalled != 0) {
    return STATUS_SUCCESS;
  }
  NTSTATUS first = STATUS_SUCCESS;
  for (VLDevice::StreamPipe which : VLDevice::kStreamPipes) {
    const UsbEndpoint* pipe = m_pcDevice->pipe(which);
    if (pipe == nullptr || pipe->pipeHandle() == nullptr) {
      continue;
    }
    const NTSTATUS status = abortPipe(m_pLowerDriver, *pipe);
    if (NT_SUCCESS(first) && !NT_SUCCESS(status)) {
      first = status;
    }
  }
  return first;
}

NTSTATUS VLKernelDevice::readDeviceDescriptor(UCHAR (&buffer)[18]) {
  if (m_pLowerDriver == nullptr) {
    return STATUS_NO_SUCH_DEVICE;
  }
  auto* urb = static_cast<PURB>(ExAllocatePoolWithTag(NonPagedPool, sizeof(_URB_CONTROL_DESCRIPTOR_REQUEST), kPoolTag));
  if (urb == nullptr) {
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  std::memset(urb, 0, sizeof(_URB_CONTROL_DESCRIPTOR_REQUEST));
  UsbBuildGetDescriptorRequest(urb, sizeof(_URB_CONTROL_DESCRIPTOR_REQUEST), kDeviceDescriptorType, 0, 0, buffer,
                               nullptr, kDeviceDescriptorLength, nullptr);
  NTSTATUS status = usbCallSync(urb, m_pLowerDriver);
  // The synchronous call fails a transfer that ended in error; a transaction error is an I/O device error.
  if (urb->UrbHeader.Status == USBD_STATUS_XACT_ERROR) {
    status = STATUS_IO_DEVICE_ERROR;
  }
  ExFreePoolWithTag(urb, kPoolTag);
  if (!NT_SUCCESS(status)) {
    Core::debugPrint("...get device descriptor returned %08X\n", static_cast<unsigned>(status));
  }
  return status;
}

// The configuration descriptor sets, read from the device at start into the device model.
#include <algorithm>

#include "frame/UsbCallSync.h"
#include "frame/VLKernelDevice.h"
// After the kernel device, whose headers declare what it uses.
#include "engine/VLDevice.h"
#include "kernel/ByteReader.h"
#include "nt/Pool.h"
#include "usb/UrbBuild.h"
#include "vncore/Trace.h"

namespace {

constexpr ULONG kPoolTag = 0x6344764c;  // "LvDc"
constexpr ULONG kFirstReadBytes = 1033;
constexpr UCHAR kConfigurationDescriptorType = 2;
constexpr ULONG kConfigurationHeaderBytes = 9;
// The device image holds at most this many configurations; the device's count is not trusted beyond it.
constexpr ULONG kMaxConfigurations = 4;

// Reads up to capacity bytes of configuration index into buffer; received is what the device gave.
NTSTATUS readConfigurationBytes(PDEVICE_OBJECT lowerDevice, UCHAR index, UCHAR* buffer, ULONG capacity,
                                ULONG& received) {
  received = 0;
  auto* urb = static_cast<PURB>(ExAllocatePoolWithTag(NonPagedPool, sizeof(URB), kPoolTag));
  if (urb == nullptr) {
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  UsbBuildGetDescriptorRequest(urb, sizeof(_URB_CONTROL_DESCRIPTOR_REQUEST), kConfigurationDescriptorType, index, 0,
                               buffer, nullptr, capacity, nullptr);
  NTSTATUS status = usbCallSync(urb, lowerDevice);
  if (NT_SUCCESS(status) && !USBD_SUCCESS(urb->UrbHeader.Status)) {
    status = STATUS_UNSUCCESSFUL;
  }
  if (NT_SUCCESS(status)) {
    received = std::min(urb->UrbControlDescriptorRequest.TransferBufferLength, capacity);
  }
  ExFreePoolWithTag(urb, kPoolTag);
  return status;
}

ULONG totalLengthOf(const UCHAR* buffer, ULONG received) {
  return received >= 4 ? static_cast<ULONG>(buffer[2] | (buffer[3] << 8)) : 0;
}

}  // namespace

NTSTATUS VLKernelDevice::readConfigurationDescriptor(UCHAR index) {
  auto* buffer = static_cast<UCHAR*>(ExAllocatePoolWithTag(NonPagedPool, kFirstReadBytes, kPoolTag));
  if (buffer == nullptr) {
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  ULONG received = 0;
  NTSTATUS status = readConfigurationBytes(m_pLowerDriver, index, buffer, kFirstReadBytes, received);
  ULONG totalLength = totalLengthOf(buffer, received);
  if (NT_SUCCESS(status) && totalLength > kFirstReadBytes) {
    ExFreePoolWithTag(buffer, kPoolTag);
    buffer = static_cast<UCHAR*>(ExAllocatePoolWithTag(NonPagedPool, totalLength, kPoolTag));
    if (buffer == nullptr) {
      return STATUS_INSUFFICIENT_RESOURCES;
    }
    const ULONG capacity = totalLength;
    status = readConfigurationBytes(m_pLowerDriver, index, buffer, capacity, received);
    // The second answer may give another total: never more than this buffer holds.
    totalLength = std::min(totalLengthOf(buffer, received), capacity);
  }
  if (NT_SUCCESS(status) && received < kConfigurationHeaderBytes) {
    status = STATUS_UNSUCCESSFUL;
  }
  if (NT_SUCCESS(status)) {
    ByteReader reader(buffer, std::min(totalLength, received));
    if (!m_pcDevice->readConfiguration(reader, mSettings.mCapabilities)) {
      status = STATUS_UNSUCCESSFUL;
    }
  }
  ExFreePoolWithTag(buffer, kPoolTag);
  return status;
}

NTSTATUS VLKernelDevice::readDescriptors() {
  mDescriptorsRead = 0;
  m_pcDevice->clearConfigurations();
  const ULONG count = std::min<ULONG>(m_pcDevice->deviceDescriptor().bNumConfigurations, kMaxConfigurations);
  for (ULONG index = 0; index < count; ++index) {
    const NTSTATUS status = readConfigurationDescriptor(static_cast<UCHAR>(index));
    if (!NT_SUCCESS(status)) {
      Core::debugPrint("VLKernelDevice::readDescriptors configuration %u failed %08X\n", static_cast<unsigned>(index),
                       static_cast<unsigned>(status));
      return status;
    }
  }
  if (count == 0) {
    return STATUS_UNSUCCESSFUL;
  }
  m_pcDevice->buildChannelConfigurations();
  mDescriptorsRead = 1;
  return STATUS_SUCCESS;
}

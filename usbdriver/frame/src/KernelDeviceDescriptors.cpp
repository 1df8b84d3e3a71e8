// The string and configuration descriptors, read from the device at start into the device model.
#include <algorithm>
#include <cstring>
#include <iterator>

#include "frame/UsbCallSync.h"
#include "frame/VLKernelDevice.h"
// After the kernel device, whose headers declare what it uses.
#include "engine/VLDevice.h"
#include "kernel/ByteReader.h"
#include "kernel/KeWideToAnsi.h"
#include "nt/Irql.h"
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
constexpr UCHAR kStringDescriptorType = 3;
constexpr USHORT kLanguageUsEnglish = 0x0409;
constexpr ULONG kStringHeaderBytes = 2;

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

// Copies the text of a string descriptor (bLength bounded by what came) into destination as 8-bit text,
// terminated, at most size - 1 characters; leaves destination empty when the text cannot be converted.
void copyStringText(const UCHAR* descriptor, ULONG received, char* destination, ULONG size) {
  const ULONG length = std::min<ULONG>(descriptor[0], received);
  if (length <= kStringHeaderBytes) {
    return;
  }
  UNICODE_STRING text;
  text.Buffer = reinterpret_cast<PWSTR>(const_cast<UCHAR*>(descriptor + kStringHeaderBytes));
  text.Length = static_cast<USHORT>((length - kStringHeaderBytes) & ~1u);
  text.MaximumLength = text.Length;
  USHORT converted = 0;
  CHAR* ansi = keWideToAnsi(&text, &converted, nullptr);
  if (ansi == nullptr) {
    return;
  }
  const std::size_t characters = std::min<std::size_t>(std::strlen(ansi), size - 1);
  std::memcpy(destination, ansi, characters);
  destination[characters] = '\0';
  ExFreePool(ansi);
}

}  // namespace

NTSTATUS VLKernelDevice::readStringDescriptor(UCHAR index, char* destination, ULONG size) {
  if (m_pcDevice == nullptr || destination == nullptr || size == 0) {
    return STATUS_INVALID_PARAMETER;
  }
  std::memset(destination, 0, size);
  // Index 0 names no string: descriptor 0 is the language table.
  if (index == 0) {
    return STATUS_SUCCESS;
  }
  const ULONG capacity = 2 * size + 4;
  auto* buffer = static_cast<UCHAR*>(ExAllocatePoolWithTag(NonPagedPool, capacity, kPoolTag));
  auto* urb = static_cast<PURB>(ExAllocatePoolWithTag(NonPagedPool, sizeof(URB), kPoolTag));
  if (buffer == nullptr || urb == nullptr) {
    if (buffer != nullptr) {
      ExFreePoolWithTag(buffer, kPoolTag);
    }
    if (urb != nullptr) {
      ExFreePoolWithTag(urb, kPoolTag);
    }
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  std::memset(buffer, 0, capacity);
  UsbBuildGetDescriptorRequest(urb, sizeof(_URB_CONTROL_DESCRIPTOR_REQUEST), kStringDescriptorType, index,
                               kLanguageUsEnglish, buffer, nullptr, capacity - 2, nullptr);
  const NTSTATUS status = usbCallSync(urb, m_pLowerDriver);
  if (NT_SUCCESS(status) && USBD_SUCCESS(urb->UrbHeader.Status)) {
    const ULONG received = std::min(urb->UrbControlDescriptorRequest.TransferBufferLength, capacity - 2);
    copyStringText(buffer, received, destination, size);
  }
  ExFreePoolWithTag(urb, kPoolTag);
  ExFreePoolWithTag(buffer, kPoolTag);
  return STATUS_SUCCESS;
}

NTSTATUS VLKernelDevice::readDeviceTexts() {
  const DeviceDescriptorRecord& descriptor = m_pcDevice->deviceDescriptor();
  const UCHAR indexes[] = {descriptor.iManufacturer, descriptor.iProduct, descriptor.iSerialNumber};
  char* texts[] = {m_pcDevice->manufacturerText(), m_pcDevice->productText(), m_pcDevice->serialNumberText()};
  for (std::size_t i = 0; i < std::size(indexes); ++i) {
    const NTSTATUS status = readStringDescriptor(indexes[i], texts[i], VLDevice::kDeviceTextBytes);
    if (!NT_SUCCESS(status)) {
      return status;
    }
  }
  return STATUS_SUCCESS;
}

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
  // A configuration that does not parse (or is too short to) is dropped; the next one is read all the same.
  if (NT_SUCCESS(status)) {
    ByteReader reader(buffer, std::min(totalLength, received));
    if (received < kConfigurationHeaderBytes || !m_pcDevice->readConfiguration(reader, mSettings.mCapabilities)) {
      Core::debugPrint("VLKernelDevice::readDescriptors configuration %u dropped\n", static_cast<unsigned>(index));
    }
  }
  ExFreePoolWithTag(buffer, kPoolTag);
  return status;
}

NTSTATUS VLKernelDevice::readDescriptors() {
  if (KeGetCurrentIrql() > PASSIVE_LEVEL) {
    return STATUS_INVALID_LEVEL;
  }
  const NTSTATUS texts = readDeviceTexts();
  if (!NT_SUCCESS(texts)) {
    return texts;
  }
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

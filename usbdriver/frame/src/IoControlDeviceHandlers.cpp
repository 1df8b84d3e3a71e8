// The I/O control handlers that read the device's texts, image and settings, send its control transfers, cycle
// its port and prepare it for a firmware update.
#include <algorithm>
#include <cstring>

#include "IoControlHandlers.h"
#include "IoControlTable.h"
#include "engine/DriverDispatchData.h"
#include "engine/VLDevice.h"
#include "frame/ClientRecords.h"
#include "frame/VendorOrClassRequest.h"
#include "frame/VlIoctlCodes.h"
#include "pnp/DeviceRelations.h"
#include "records/ChannelSettings.h"
#include "records/DeviceSettings.h"
#include "records/HWDeviceInfo.h"
#include "vncore/Trace.h"

// Cuts the text to the output buffer and always ends it with a zero when there is room for a byte.
// "abc" with 64 bytes gives count 4: three characters and the zero. With 3 bytes it gives count 3:
// "ab" and the zero. A null text counts as empty, and strnlen keeps the scan within
// kDeviceTextBytes - 1.
NTSTATUS IoControlHandlers::copyText(const char* text, IoControlRequest& request) {
  const std::size_t length = text != nullptr ? strnlen(text, VLDevice::kDeviceTextBytes - 1) : 0;
  const ULONG count = static_cast<ULONG>(std::min<std::size_t>(request.outputLength, length + 1));
  if (request.systemBuffer != nullptr) {
    std::memset(request.systemBuffer, 0, request.outputLength);
    // An output length of 0 makes count 0; count - 1 would then wrap to a huge unsigned value.
    if (count > 0) {
      std::memcpy(request.systemBuffer, text, count - 1);
      request.systemBuffer[count - 1] = 0;
    }
  }
  request.information = count;
  return STATUS_SUCCESS;
}

NTSTATUS IoControlHandlers::answerWord(ULONG value, IoControlRequest& request) {
  std::memcpy(request.systemBuffer, &value, sizeof value);
  request.information = sizeof value;
  return STATUS_SUCCESS;
}

// Without a device model the request still succeeds, with an empty text: one zero byte if the
// buffer has room.
NTSTATUS IoControlHandlers::readManufacturerString(VLKernelDevice& device, IoControlRequest& request) {
  return copyText(device.m_pcDevice != nullptr ? device.m_pcDevice->manufacturerText() : "", request);
}

NTSTATUS IoControlHandlers::readProductString(VLKernelDevice& device, IoControlRequest& request) {
  return copyText(device.m_pcDevice != nullptr ? device.m_pcDevice->productText() : "", request);
}

NTSTATUS IoControlHandlers::stdVendorRequest(VLKernelDevice& device, IoControlRequest& request) {
  auto* header = reinterpret_cast<VENDOR_OR_CLASS_REQUEST*>(request.systemBuffer);
  // Bit 7 of bmRequestType is the USB transfer direction: 0xC0 sends data to the host, 0x40 to the
  // device.
  const bool toHost = (header->bmRequestType & 0x80) != 0;
  // Goes in as the size of the whole output buffer; after the call it is taken as the count of
  // data bytes behind the header.
  ULONG length = request.outputLength;
  const NTSTATUS status = device.vendorOrClassRequest(header, length);
  Core::debugPrint("VLIOCTL_STD_VENDOR_REQUEST deviceRequest returned:%08X\n", static_cast<unsigned>(status));
  if (NT_SUCCESS(status) && toHost) {
    const ULONG answer = sizeof(VENDOR_OR_CLASS_REQUEST) + length;
    if (answer > request.outputLength) {
      Core::debugPrint(
          "pIrp->IoStatus.Information > uBufferLength uUserLength:%08X uBufferLength:%08X "
          "sizeof(VENDOR_OR_CLASS_REQUEST):%08X\n",
          static_cast<unsigned>(length), static_cast<unsigned>(request.outputLength),
          static_cast<unsigned>(sizeof(VENDOR_OR_CLASS_REQUEST)));
    }
    // The I/O manager copies this many bytes back from the system buffer, so the count must stay
    // within the output length. With room for the header and 8 bytes, a length of 12 is reported
    // as the header and 8.
    request.information = std::min(answer, request.outputLength);
  }
  return status;
}

NTSTATUS IoControlHandlers::getDeviceInfo(VLKernelDevice& device, IoControlRequest& request) {
  // The model writes straight into the system buffer, which relies on the table's length check for
  // this row.
  device.m_pcDevice->getHWDeviceInfo(*reinterpret_cast<HWDeviceInfo*>(request.systemBuffer));
  request.information = sizeof(HWDeviceInfo);
  return STATUS_SUCCESS;
}

// The settings image; a locked digital input's rate replaces the stored rate, in the answer and in the store.
NTSTATUS IoControlHandlers::readStatusBlock(VLKernelDevice& device, IoControlRequest& request) {
  if (device.m_pcDevice == nullptr) {
    return STATUS_INVALID_DEVICE_STATE;
  }
  StatusBlock block;
  device.m_pcDevice->readDeviceSettings(block);
  std::memcpy(request.systemBuffer, &block, sizeof block);
  request.information = sizeof(StatusBlock);
  return STATUS_SUCCESS;
}

// Streaming stops and the configuration is dropped before the port is cycled, so no stream is
// running when the device goes away. Only the status of the cycle itself reaches the caller.
NTSTATUS IoControlHandlers::cyclePort(VLKernelDevice& device, IoControlRequest&) {
  Core::debugPrint("ENTER VLIOCTL_CYCLE_PORT\n");
  device.m_pcDevice->stopStreaming(1, "VLIOCTL_CYCLE_PORT");
  device.deconfigureDevice();
  const NTSTATUS status = device.cyclePort();
  Core::debugPrint("LEAVE VLIOCTL_CYCLE_PORT\n");
  return status;
}

// The status of what the device model did; the client reads the format in force from the status block.
NTSTATUS IoControlHandlers::setChannels(VLKernelDevice& device, IoControlRequest& request) {
  ChannelSettings requested;
  std::memcpy(&requested, request.record, sizeof requested);
  return device.m_pcDevice->setChannels(requested);
}

NTSTATUS IoControlHandlers::readInterfaceVersion(VLKernelDevice&, IoControlRequest& request) {
  return answerWord(kDriverInterfaceVersion, request);
}

NTSTATUS IoControlHandlers::setUsb2HubConnected(VLKernelDevice& device, IoControlRequest& request) {
  return answerWord(device.m_pcDevice->setUsb2HubConnected(), request);
}

// True goes only to the call that switched the mode, so the preparation work runs once. Test and
// switch are separate steps held together by the dispatch lock; call this before releaseLockEarly.
bool IoControlHandlers::enterFirmwareUpdateMode(VLKernelDevice& device) {
  if (device.m_pcDevice->isInFirmwareUpdateMode() != 0) {
    return false;
  }
  device.m_pcDevice->enterFirmwareUpdateMode();
  return true;
}

NTSTATUS IoControlHandlers::prepareFirmwareUpdate(VLKernelDevice& device, IoControlRequest& request) {
  if (enterFirmwareUpdateMode(device)) {
    // Set while the lock is still held, so that whoever takes the lock next already finds the
    // mark. It stays up until the device is deconfigured.
    device.mIoReconfiguring = 1;
    request.data.releaseLockEarly();
    device.m_pcDevice->stopStreaming(1, "VLIOCTL_PREPARE_FWUPDATE_FIRMWARE");
    device.deconfigureDevice();
    device.mIoReconfiguring = 0;
  }
  return STATUS_SUCCESS;
}

// Differs from the firmware preparation in that streaming stops under the lock and the device is
// configured again from freshly read descriptors. If that read fails, the device stays
// deconfigured, and the request still answers success.
NTSTATUS IoControlHandlers::prepareDescriptorUpdate(VLKernelDevice& device, IoControlRequest& request) {
  if (enterFirmwareUpdateMode(device)) {
    device.m_pcDevice->stopStreaming(1, "VLIOCTL_PREPARE_FWUPDATE_DESCRIPTOR");
    device.mIoReconfiguring = 1;
    request.data.releaseLockEarly();
    device.deconfigureDevice();
    if (NT_SUCCESS(device.readDescriptors())) {
      device.configureDevice(true);
    }
    device.mIoReconfiguring = 0;
  }
  return STATUS_SUCCESS;
}

NTSTATUS IoControlHandlers::getDeviceDescriptor(VLKernelDevice& device, IoControlRequest& request) {
  const DeviceDescriptorRecord& descriptor = device.m_pcDevice->deviceDescriptor();
  std::memcpy(request.systemBuffer, &descriptor, sizeof descriptor);
  request.information = sizeof descriptor;
  return STATUS_SUCCESS;
}

NTSTATUS IoControlHandlers::getIsUsb2Device(VLKernelDevice& device, IoControlRequest& request) {
  // Any nonzero value from the model becomes 1, so the client sees only 0 or 1.
  return answerWord(device.m_pcDevice->isHighSpeed() != 0 ? 1 : 0, request);
}

NTSTATUS IoControlHandlers::readDriverVersion(VLKernelDevice&, IoControlRequest& request) {
  return answerWord(kDriverVersionWord, request);
}

NTSTATUS IoControlHandlers::invalidateDeviceRelations(VLKernelDevice& device, IoControlRequest& request) {
  Core::debugPrint("VLIOCTL_IoInvalidateDeviceRelations mDriverSetupActive:%d\n",
                   static_cast<int>(device.mDriverSetupActive));
  if (device.mDriverSetupActive != 0) {
    // Cleared before the call, so a repeated request does not ask the PnP manager to query the bus
    // relations again.
    device.mDriverSetupActive = 0;
    IoInvalidateDeviceRelations(device.mpPhysicalDevice, BusRelations);
  }
  if (request.systemBuffer != nullptr) {
    // The whole output length is reported as written, so every byte of it is zeroed first;
    // otherwise the caller would get back whatever the buffer held.
    std::memset(request.systemBuffer, 0, request.outputLength);
    request.information = request.outputLength;
  }
  return STATUS_SUCCESS;
}

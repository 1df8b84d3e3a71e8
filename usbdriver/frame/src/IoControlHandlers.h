// The handlers of the I/O control rows that this driver serves. Each runs under the device dispatch lock at
// PASSIVE_LEVEL in the caller's thread, after the table's checks: its buffers have the row's lengths and the files
// and device it needs exist. A handler sets the request's information to what it wrote.
#pragma once

#include "IoControlRequest.h"
#include "frame/VLKernelDevice.h"
#include "records/DeviceControls.h"

class IoControlHandlers {
 public:
  static NTSTATUS readManufacturerString(VLKernelDevice& device, IoControlRequest& request);
  static NTSTATUS readProductString(VLKernelDevice& device, IoControlRequest& request);
  static NTSTATUS stdVendorRequest(VLKernelDevice& device, IoControlRequest& request);
  static NTSTATUS getDeviceInfo(VLKernelDevice& device, IoControlRequest& request);
  static NTSTATUS genericRequest(VLKernelDevice& device, IoControlRequest& request);
  static NTSTATUS readStatusBlock(VLKernelDevice& device, IoControlRequest& request);
  static NTSTATUS cyclePort(VLKernelDevice& device, IoControlRequest& request);
  static NTSTATUS setChannels(VLKernelDevice& device, IoControlRequest& request);
  static NTSTATUS getNotification(VLKernelDevice& device, IoControlRequest& request);
  static NTSTATUS readInterfaceVersion(VLKernelDevice& device, IoControlRequest& request);
  static NTSTATUS setUsb2HubConnected(VLKernelDevice& device, IoControlRequest& request);
  static NTSTATUS prepareFirmwareUpdate(VLKernelDevice& device, IoControlRequest& request);
  static NTSTATUS getDeviceDescriptor(VLKernelDevice& device, IoControlRequest& request);
  static NTSTATUS getIsUsb2Device(VLKernelDevice& device, IoControlRequest& request);
  static NTSTATUS prepareDescriptorUpdate(VLKernelDevice& device, IoControlRequest& request);
  static NTSTATUS readDriverVersion(VLKernelDevice& device, IoControlRequest& request);
  static NTSTATUS setClientPid(VLKernelDevice& device, IoControlRequest& request);
  static NTSTATUS countOtherClientsWithPid(VLKernelDevice& device, IoControlRequest& request);
  static NTSTATUS countClients(VLKernelDevice& device, IoControlRequest& request);
  static NTSTATUS invalidateDeviceRelations(VLKernelDevice& device, IoControlRequest& request);
  static NTSTATUS transmitStreamInfo(VLKernelDevice& device, IoControlRequest& request);
  static NTSTATUS registerAudioClient(VLKernelDevice& device, IoControlRequest& request);
  static NTSTATUS registerNotificationClient(VLKernelDevice& device, IoControlRequest& request);
  static NTSTATUS readLevelInfo(VLKernelDevice& device, IoControlRequest& request);
  static NTSTATUS levelInfoExAttach(VLKernelDevice& device, IoControlRequest& request);
  static NTSTATUS levelInfoExDetach(VLKernelDevice& device, IoControlRequest& request);
  static NTSTATUS levelInfoExRead(VLKernelDevice& device, IoControlRequest& request);
  static NTSTATUS readLevelInfoExtended(VLKernelDevice& device, IoControlRequest& request);
  // The property request in the system buffer; the access each sub-code needs is decided per code.
  static NTSTATUS dispatch(VLKernelDevice& device, IoControlRequest& request);
  static NTSTATUS dispatchStreaming(VLKernelDevice& device, IoControlRequest& request);
  static NTSTATUS asyncOpen(VLKernelDevice& device, IoControlRequest& request);
  static NTSTATUS asyncClose(VLKernelDevice& device, IoControlRequest& request);
  static NTSTATUS asyncTriggerOut(VLKernelDevice& device, IoControlRequest& request);
  static NTSTATUS asyncTriggerIn(VLKernelDevice& device, IoControlRequest& request);
  // The mixer block: read; a client's block (its kernel copy) applied, kept, saved and notified when changed.
  static NTSTATUS getDeviceControls(VLKernelDevice& device, IoControlRequest& request);
  static NTSTATUS setDeviceControls(VLKernelDevice& device, IoControlRequest& request);
  // At every streaming-format set-up: the block described, the saved values applied over it.
  static void prepareDeviceControls(VLKernelDevice& device);
  // The TQ4XX mixer block: the kept block read; a client's block applied, kept and saved, answered with the block
  // now kept.
  static NTSTATUS readTq4xxMixer(VLKernelDevice& device, IoControlRequest& request);
  static NTSTATUS writeTq4xxMixer(VLKernelDevice& device, IoControlRequest& request);
  // The user flash: STATUS_UNSUCCESSFUL unless every page was read (and written).
  static NTSTATUS writeUserFlash(VLKernelDevice& device, IoControlRequest& request);
  static NTSTATUS readUserFlash(VLKernelDevice& device, IoControlRequest& request);
  // The HID record {status, report byte} into the system buffer.
  static NTSTATUS hidGet(VLKernelDevice& device, IoControlRequest& request);
  // A block that asks for a restart: streaming stopped, the rate sent, the device configured again.
  static void restartForSelectors(VLKernelDevice& device, const DeviceControls& stored);
  // The ZV unit: control-channel bytes taken from the caller's output buffer; the Merrow parameters read into
  // the system buffer and written from the caller's output buffer (one copy).
  static NTSTATUS sendControlPort(VLKernelDevice& device, IoControlRequest& request);
  static NTSTATUS writeZvData(VLKernelDevice& device, IoControlRequest& request);
  static NTSTATUS readZvData(VLKernelDevice& device, IoControlRequest& request);

 private:
  static NTSTATUS copyText(const char* text, IoControlRequest& request);
  static NTSTATUS answerWord(ULONG value, IoControlRequest& request);
  // The firmware-update mode of both preparation requests; false when the device was already in it.
  static bool enterFirmwareUpdateMode(VLKernelDevice& device);
  using Registration = NTSTATUS (KeFile::*)(HANDLE thread, HANDLE event);
  static NTSTATUS registerClient(VLKernelDevice& device, IoControlRequest& request, Registration registration);
};

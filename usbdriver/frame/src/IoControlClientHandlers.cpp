// The I/O control handlers of a client's own file: the generic request, notifications, thread registrations, the
// process id and the client counts.
#include <cstring>

#include "IoControlHandlers.h"
#include "IoControlTable.h"
#include "engine/StreamInfoStruct.h"
#include "engine/VLDevice.h"
#include "engine/VLDeviceFile.h"
#include "frame/ClientRecords.h"
#include "frame/KeFile.h"
#include "frame/VlDriverSM.h"
#include "frame/VlIoctlCodes.h"
#include "nt/GuardedAccess.h"
#include "vncore/Trace.h"

// Request 1 maps the block's shared part into the caller, request 2 takes the file's notification. The answered
// record goes back to the caller's output buffer and into the system buffer.
NTSTATUS IoControlHandlers::genericRequest(VLKernelDevice& device, IoControlRequest& request) {
  if (request.genericFile == nullptr) {
    Core::debugPrint("VLKernelDevice::onGenericRequest - !pKeFile\n");
    return STATUS_INVALID_HANDLE;
  }
  VnIOCTL record;
  std::memcpy(&record, request.record, sizeof record);
  NTSTATUS status;
  if (record.mSize != sizeof(VnIOCTL)) {
    Core::debugPrint("VLKernelDevice::onGenericRequest - pBuffer->mSize(%d) != sizeof(VnIOCTL)(%d)\n",
                     static_cast<int>(record.mSize), static_cast<int>(sizeof(VnIOCTL)));
    status = STATUS_INVALID_PARAMETER;
  } else if (record.request == VnIOCTL::kMapSharedPart) {
    status = VlDriverSM::mapToUser(device.mpDriverBlock, request.genericFile, &record);
  } else if (record.request == VnIOCTL::kTakeNotification) {
    request.genericFile->getNotificationCode(record);
    status = STATUS_SUCCESS;
  } else {
    status = STATUS_INVALID_PARAMETER;
  }
  if (!NT_SUCCESS(status)) {
    // A refused mapping leaves the caller's result at 0, so that no earlier address is taken for a view.
    if (record.request == VnIOCTL::kMapSharedPart && record.mSize == sizeof(VnIOCTL)) {
      record.mResultLow = 0;
      record.mResultHigh = 0;
      (void)nt::guardedCopyToUser(request.userOutput, &record, sizeof record);
    }
    return status;
  }
  const NTSTATUS written = nt::guardedCopyToUser(request.userOutput, &record, sizeof record);
  if (!NT_SUCCESS(written)) {
    return written;
  }
  std::memcpy(request.systemBuffer, &record, sizeof record);
  request.information = sizeof record;
  return STATUS_SUCCESS;
}

NTSTATUS IoControlHandlers::getNotification(VLKernelDevice&, IoControlRequest& request) {
  std::uint32_t answer[2] = {};
  request.file->takeNotification(answer[0], answer[1]);
  std::memcpy(request.systemBuffer, answer, sizeof answer);
  request.information = sizeof answer;
  return STATUS_SUCCESS;
}

// Attaches the caller's stream file when the record's run word is set, detaches it otherwise; only the attach is
// gated.
NTSTATUS IoControlHandlers::transmitStreamInfo(VLKernelDevice&, IoControlRequest& request) {
  StreamInfoStruct record;
  std::memcpy(&record, request.record, sizeof record);
  if (record.isAttach() && !request.canAccept) {
    Core::debugPrint("ALERT %s Cannot accept request :%08X\n", request.row.gateName,
                     static_cast<unsigned>(vlIoctlFunction(request.row.code)));
    return STATUS_INVALID_DEVICE_STATE;
  }
  request.streamFile->transmitStreamInfo(record, nullptr);
  return STATUS_SUCCESS;
}

NTSTATUS IoControlHandlers::registerClient(VLKernelDevice&, IoControlRequest& request, Registration registration) {
  ThreadRegistration record;
  std::memcpy(&record, request.record, sizeof record);
  // A driver with 32-bit handles uses the low halves.
  const auto thread = reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(record.mThreadHandle));
  const auto event = reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(record.mEventHandle));
  if (thread != nullptr && event != nullptr && !request.canAccept) {
    Core::debugPrint("ALERT %s Cannot accept request :%08X\n", request.row.name,
                     static_cast<unsigned>(vlIoctlFunction(request.row.code)));
    return STATUS_INVALID_DEVICE_STATE;
  }
  return (request.file->*registration)(thread, event);
}

NTSTATUS IoControlHandlers::registerAudioClient(VLKernelDevice& device, IoControlRequest& request) {
  return registerClient(device, request, &KeFile::registerAudioClient);
}

NTSTATUS IoControlHandlers::registerNotificationClient(VLKernelDevice& device, IoControlRequest& request) {
  return registerClient(device, request, &KeFile::registerNotificationClient);
}

// The process id captured when the file was created stands; a client cannot take another process's id.
NTSTATUS IoControlHandlers::setClientPid(VLKernelDevice&, IoControlRequest& request) {
  std::uint32_t claimed = 0;
  std::memcpy(&claimed, request.record, sizeof claimed);
  const std::uint32_t captured = request.file->processId();
  if (claimed != captured) {
    Core::debugPrint("VLIOCTL_SET_CLIENT_PID ignored: %u is not the caller's process %u\n",
                     static_cast<unsigned>(claimed), static_cast<unsigned>(captured));
  }
  request.streamFile->setProcessId(captured);
  return STATUS_SUCCESS;
}

NTSTATUS IoControlHandlers::countOtherClientsWithPid(VLKernelDevice& device, IoControlRequest& request) {
  const ULONG count =
      request.streamFile != nullptr ? device.m_pcDevice->countOtherClientsWithPid(request.streamFile) : 0;
  return answerWord(count, request);
}

NTSTATUS IoControlHandlers::countClients(VLKernelDevice& device, IoControlRequest& request) {
  return answerWord(device.m_pcDevice->countClients(), request);
}

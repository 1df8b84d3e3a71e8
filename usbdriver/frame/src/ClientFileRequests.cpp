/*
 * Answers the device control requests that a client sends on its open file. clientFileRequest
 * collects the buffers, the KeFile and the stream file into one Request and picks a handler by
 * control code; the handler validates sizes, does the work and returns the status. The IRP is not
 * completed here: only its Information is set, to zero at first and to the answer's size when the
 * system buffer holds one. Most records arrive in the caller's output buffer and not in the input
 * buffer, so they are read through the guarded helper.
 */
#include "frame/ClientFileRequests.h"

#include "engine/StreamInfoStruct.h"
#include "engine/VLDevice.h"
#include "engine/VLDeviceFile.h"
#include "frame/ClientRecords.h"
#include "frame/KeFile.h"
#include "frame/VlDriverSM.h"
#include "nt/GuardedAccess.h"
#include "nt/IoControl.h"
#include "vncore/Trace.h"

namespace {

constexpr ULONG code(ULONG function) {
  // The function number sits above the two method bits: code(4) is 0x220010 and code(57) is
  // 0x2200E4.
  return CTL_CODE(0x22, function, METHOD_BUFFERED, FILE_ANY_ACCESS);
}

constexpr ULONG kGenericRequest = code(4);
constexpr ULONG kTransmitStreamInfo = code(12);
constexpr ULONG kSetClientPid = code(44);
constexpr ULONG kCountOtherClientsWithPid = code(45);
constexpr ULONG kCountClients = code(46);
constexpr ULONG kRegisterAudioClient = code(57);

// What one request works on: its buffers and files, found once.
struct Request {
  PIRP irp;
  ULONG code;
  ULONG outputLength;
  void* systemBuffer;
  void* outputBuffer;  // the caller's address
  KeFile* keFile;
  VLDeviceFile* streamFile;  // only while the device lists it
  bool canAccept;
};

NTSTATUS refused(const char* name, const Request& request) {
  // Gets the function number back out of the control code: 0x220010 shifted right by 2 is 0x88004,
  // and the mask leaves 4.
  Core::debugPrint("ALERT %s Cannot accept request :%08X\n", name, static_cast<unsigned>((request.code >> 2) & 0xFFF));
  return STATUS_INVALID_DEVICE_STATE;
}

// A record of exactly its size at the caller's output buffer, read there.
template <typename Record>
NTSTATUS readOutputRecord(const Request& request, Record* record) {
  // The size must match exactly, so a shorter or longer record is refused and not cut. The address
  // comes from the caller and may be bad, which is why a failed read becomes an ordinary error
  // status.
  if (request.outputLength != sizeof(Record) || request.outputBuffer == nullptr) {
    return STATUS_INVALID_PARAMETER;
  }
  return NT_SUCCESS(nt::guardedRead(static_cast<const Record*>(request.outputBuffer), record))
             ? STATUS_SUCCESS
             : STATUS_INVALID_PARAMETER;
}

NTSTATUS genericRequest(ClientFileHost& host, const Request& request) {
  if (!request.canAccept) {
    return refused("VLIOCTL_GENERIC_REQUEST", request);
  }
  VnIOCTL record{};
  // Only a file opened as generic may send this. The system buffer is checked up front because the
  // answer is stored there at the end, after the mapping has been made.
  if (request.keFile == nullptr || request.keFile->mGeneric == 0 || request.systemBuffer == nullptr ||
      !NT_SUCCESS(readOutputRecord(request, &record))) {
    return STATUS_INVALID_PARAMETER;
  }
  NTSTATUS status = STATUS_INVALID_PARAMETER;
  if (record.request == VnIOCTL::kMapSharedPart) {
    status = VlDriverSM::mapToUser(host.driverBlock(), request.keFile, &record);
  } else if (record.request == VnIOCTL::kTakeNotification) {
    request.keFile->getNotificationCode(record);
    status = STATUS_SUCCESS;
  }
  // An unknown request code keeps the initial STATUS_INVALID_PARAMETER and leaves here, so nothing
  // is written back.
  if (!NT_SUCCESS(status)) {
    return status;
  }
  if (!NT_SUCCESS(nt::guardedWrite(static_cast<VnIOCTL*>(request.outputBuffer), record))) {
    return STATUS_INVALID_PARAMETER;
  }
  *static_cast<VnIOCTL*>(request.systemBuffer) = record;
  // For a buffered request the I/O manager copies this many bytes from the system buffer to the
  // caller on completion; with zero the caller would get nothing that way.
  request.irp->IoStatus.Information = sizeof(VnIOCTL);
  return STATUS_SUCCESS;
}

NTSTATUS transmitStreamInfo(const Request& request) {
  StreamInfoStruct record{};
  if (request.streamFile == nullptr || !NT_SUCCESS(readOutputRecord(request, &record))) {
    return STATUS_INVALID_PARAMETER;
  }
  // Only an attach depends on the driver accepting requests. Other records pass, so a client can
  // still detach while new work is being refused.
  if (record.isAttach() && !request.canAccept) {
    return refused("VLIOCTL_TRANSMIT_STREAM_INFO_STRUCT ( attach)", request);
  }
  request.streamFile->transmitStreamInfo(record, nullptr);
  return STATUS_SUCCESS;
}

// The process id is the one the file was opened by, whatever the client sends.
NTSTATUS setClientPid(const Request& request) {
  if (!request.canAccept) {
    return refused("VLIOCTL_SET_CLIENT_PID", request);
  }
  std::uint32_t sent = 0;
  // The record is read for its size and readability alone; its value is dropped. A stream file
  // that is not null also means that keFile is not null, which the call below relies on.
  if (request.streamFile == nullptr || !NT_SUCCESS(readOutputRecord(request, &sent))) {
    return STATUS_INVALID_PARAMETER;
  }
  request.streamFile->setProcessId(request.keFile->processId());
  return STATUS_SUCCESS;
}

NTSTATUS answerCount(const Request& request, const char* name, ULONG count) {
  if (!request.canAccept) {
    return refused(name, request);
  }
  // The count goes into the system buffer, so the caller's output must hold exactly one ULONG for
  // the copy at completion.
  if (request.outputLength != sizeof(ULONG) || request.systemBuffer == nullptr) {
    return STATUS_INVALID_PARAMETER;
  }
  *static_cast<ULONG*>(request.systemBuffer) = count;
  request.irp->IoStatus.Information = sizeof(ULONG);
  return STATUS_SUCCESS;
}

NTSTATUS registerAudioClient(const Request& request) {
  ThreadRegistration registration{};
  if (request.keFile == nullptr || !NT_SUCCESS(readOutputRecord(request, &registration))) {
    return STATUS_INVALID_PARAMETER;
  }
  const auto thread = reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(registration.mThreadHandle));
  const auto event = reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(registration.mEventHandle));
  // Only a full registration needs an accepting driver. A null handle, which
  // ClientCallbackInfo::registerClient treats as a close, goes on even when new work is refused.
  if (thread != nullptr && event != nullptr && !request.canAccept) {
    return refused("VLIOCTL_REGISTER_THREADED_CLIENT_AUDIO", request);
  }
  return request.keFile->registerAudioClient(thread, event);
}

}  // namespace

NTSTATUS clientFileRequest(ClientFileHost& host, VLDevice* device, PIRP irp) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  irp->IoStatus.Information = 0;
  // FsContext holds the KeFile stored by clientFileCreate, or null when the open did not get that
  // far.
  KeFile* keFile = stack->FileObject != nullptr ? static_cast<KeFile*>(stack->FileObject->FsContext) : nullptr;
  VLDeviceFile* streamFile = nullptr;
  if (keFile != nullptr && device != nullptr) {
    auto* candidate = static_cast<VLDeviceFile*>(keFile->mpDeviceFile);
    // The pointer is handed on only if the device still lists it. Otherwise the stream requests
    // find null and answer STATUS_INVALID_PARAMETER.
    streamFile = candidate != nullptr && device->isClientFile(candidate) ? candidate : nullptr;
  }
  const Request request{irp,
                        stack->Parameters.DeviceIoControl.IoControlCode,
                        stack->Parameters.DeviceIoControl.OutputBufferLength,
                        irp->AssociatedIrp.SystemBuffer,
                        irp->UserBuffer,
                        keFile,
                        streamFile,
                        host.canAcceptIoRequests()};
  switch (request.code) {
    case kGenericRequest:
      return genericRequest(host, request);
    case kTransmitStreamInfo:
      return transmitStreamInfo(request);
    case kSetClientPid:
      return setClientPid(request);
    case kCountOtherClientsWithPid:
      // The count is taken before answerCount checks whether requests are accepted; without a
      // device it is 0.
      return answerCount(request, "VLIOCTL_COUNT_OTHER_CLIENT_WITH_PID",
                         device != nullptr ? device->countOtherClientsWithPid(streamFile) : 0);
    case kCountClients:
      return answerCount(request, "VLIOCTL_COUNT_CLIENTS", device != nullptr ? device->countClients() : 0);
    case kRegisterAudioClient:
      return registerAudioClient(request);
    default:
      return STATUS_INVALID_PARAMETER;
  }
}

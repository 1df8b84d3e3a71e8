// The I/O control handlers of the property requests: the record in the system buffer, the access its sub-code
// needs, and the device's answer in place.
#include "IoControlHandlers.h"
#include "IoControlTable.h"
#include "engine/VLDevice.h"
#include "frame/KeFile.h"
#include "records/DispatchRecord.h"
#include "vncore/Trace.h"

namespace {

// Reading codes need a file opened for reading, changing ones a file opened for writing.
NTSTATUS checkAccess(const IoControlRequest& request, bool changesState, LONG code) {
  const KeFile* file = request.file;
  const bool allowed = file != nullptr && (changesState ? file->hasWriteAccess() : file->hasReadAccess());
  if (allowed) {
    return STATUS_SUCCESS;
  }
  Core::debugPrint("%s code %d refused: access denied to process %u\n", request.row.name, static_cast<int>(code),
                   static_cast<unsigned>(file != nullptr ? file->processId() : 0));
  return STATUS_ACCESS_DENIED;
}

// The answer returns only with a success status; after a failure the caller gets no bytes.
NTSTATUS answer(IoControlRequest& request, NTSTATUS status) {
  request.information = NT_SUCCESS(status) ? sizeof(DispatchRecord) : 0;
  return status;
}

}  // namespace

NTSTATUS IoControlHandlers::dispatch(VLKernelDevice& device, IoControlRequest& request) {
  auto& record = *reinterpret_cast<DispatchRecord*>(request.systemBuffer);
  const NTSTATUS access = checkAccess(request, VLDevice::dispatchChangesState(record.mCode), record.mCode);
  if (!NT_SUCCESS(access)) {
    return answer(request, access);
  }
  return answer(request, device.m_pcDevice->onDispatch(record));
}

NTSTATUS IoControlHandlers::dispatchStreaming(VLKernelDevice& device, IoControlRequest& request) {
  auto& record = *reinterpret_cast<DispatchRecord*>(request.systemBuffer);
  const NTSTATUS access = checkAccess(request, VLDevice::dispatchStreamingChangesState(record.mCode), record.mCode);
  if (!NT_SUCCESS(access)) {
    return answer(request, access);
  }
  return answer(request, device.m_pcDevice->onDispatchStreaming(request.streamFile, record));
}

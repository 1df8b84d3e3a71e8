// The device I/O control interface of the function device: the common steps of every request, then its row's
// gate, access, buffer and length checks, the one copy of its record, and its handler.
#include <algorithm>
#include <cstring>

#include "IoControlHandlers.h"
#include "IoControlRequest.h"
#include "IoControlTable.h"
#include "engine/DriverDispatchData.h"
#include "engine/VLDevice.h"
#include "engine/VLDeviceFile.h"
#include "frame/KeFile.h"
#include "frame/VLKernelDevice.h"
#include "frame/VlIoctlCodes.h"
#include "nt/GuardedAccess.h"
#include "nt/Pool.h"
#include "vncore/Trace.h"

namespace {

constexpr ULONG kRecordTag = 0x7249764c;  // "LvIr"

// row.length counts only for exactly and atLeast; the other rules ignore it. A rule outside the
// enumeration fits no length.
bool lengthFits(const IoControlRow& row, ULONG length) {
  switch (row.rule) {
    case IoLength::any:
      return true;
    case IoLength::exactly:
      return length == row.length;
    case IoLength::atLeast:
      return length >= row.length;
    case IoLength::aboveZero:
      return length > 0;
  }
  return false;
}

// Without a file object only rows with IoAccess::any pass. A value outside the enumeration is
// refused.
bool accessAllowed(const IoControlRow& row, const KeFile* file) {
  switch (row.access) {
    case IoAccess::any:
      return true;
    case IoAccess::read:
      return file != nullptr && file->hasReadAccess();
    case IoAccess::write:
      return file != nullptr && file->hasWriteAccess();
    case IoAccess::controlFile:
      return file != nullptr &&
             (file->type() == ClientFileType::control || file->type() == ClientFileType::firmwareUpdate);
  }
  return false;
}

// Each bit in needs asks for one thing, and a bit that is clear does not look at its pointer. A
// row with needs 0 passes with no file and no device.
bool needsMet(const IoControlRow& row, const IoControlRequest& request, const VLDevice* device) {
  return ((row.needs & IoNeeds::kFile) == 0 || request.file != nullptr) &&
         ((row.needs & IoNeeds::kStreamFile) == 0 || request.streamFile != nullptr) &&
         ((row.needs & IoNeeds::kDevice) == 0 || device != nullptr);
}

bool needsSystemBuffer(const IoControlRow& row) {
  return row.buffers == IoBuffers::system || row.buffers == IoBuffers::both;
}

// These rows use the caller's output buffer as a source: its content is copied into a pool record
// before the handler runs. IoBuffers::both belongs here and in needsSystemBuffer.
bool readsRecord(const IoControlRow& row) {
  return row.buffers == IoBuffers::output || row.buffers == IoBuffers::both;
}

// The two numbers are swapped to suit the row's format text, as some texts name the expected
// length first.
void logLength(const IoControlRow& row, ULONG length) {
  if (row.lengthLog != nullptr) {
    const int given = static_cast<int>(length);
    const int expected = static_cast<int>(row.length);
    Core::debugPrint(row.lengthLog, row.expectedFirst ? expected : given, row.expectedFirst ? given : expected);
  }
}

}  // namespace

KeFile* VLKernelDevice::getKeFile(PIO_STACK_LOCATION stack) {
  return stack->FileObject != nullptr ? static_cast<KeFile*>(stack->FileObject->FsContext) : nullptr;
}

KeFile* VLKernelDevice::getGenericKeFile(PIO_STACK_LOCATION stack) {
  KeFile* file = getKeFile(stack);
  return file != nullptr && file->type() == ClientFileType::generic ? file : nullptr;
}

// The stored stream file pointer is handed out only if the device still lists it as a client file.
// Otherwise the result is null, and rows that need a stream file are refused by needsMet.
VLDeviceFile* VLKernelDevice::getDeviceFileOfIrp(PIO_STACK_LOCATION stack, VLDevice* device) {
  KeFile* file = getKeFile(stack);
  auto* streamFile = file != nullptr ? static_cast<VLDeviceFile*>(file->mpDeviceFile) : nullptr;
  return streamFile != nullptr && device != nullptr && device->isClientFile(streamFile) ? streamFile : nullptr;
}

// The checks run in a fixed order and the first that fails decides the status: known code, device
// state, reconfiguration, access, handler, needs, buffer, length. The handler may rely on all of
// them having passed for its row.
NTSTATUS VLKernelDevice::onDeviceIoControl(DriverDispatchData& data) {
  PIRP irp = data.mpIrp;
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  const ULONG code = stack->Parameters.DeviceIoControl.IoControlCode;
  const ULONG outputLength = stack->Parameters.DeviceIoControl.OutputBufferLength;
  const ULONG inputLength = stack->Parameters.DeviceIoControl.InputBufferLength;
  // Read once, so the gate below and the handler work with the same answer even if the device
  // state changes meanwhile.
  const bool canAccept = canAcceptIoRequests();
  irp->IoStatus.Status = STATUS_SUCCESS;
  irp->IoStatus.Information = 0;

  const IoControlRow* row = findIoControlRow(code);
  if (row == nullptr) {
    return STATUS_INVALID_PARAMETER;
  }
  KeFile* file = getKeFile(stack);
  VLDeviceFile* streamFile = getDeviceFileOfIrp(stack, m_pcDevice);
  IoControlRequest request{.row = *row,
                           .data = data,
                           .inputLength = inputLength,
                           .outputLength = outputLength,
                           .systemBuffer = static_cast<UCHAR*>(irp->AssociatedIrp.SystemBuffer),
                           .userOutput = irp->UserBuffer,
                           .record = nullptr,
                           .file = file,
                           .genericFile = getGenericKeFile(stack),
                           .streamFile = streamFile,
                           .canAccept = canAccept};

  // Only rows with IoGate::always are stopped here. Other rows go on, with canAccept in the
  // request for the handler to consult.
  if (row->gate == IoGate::always && !canAccept) {
    Core::debugPrint("ALERT %s Cannot accept request :%08X\n", row->gateName != nullptr ? row->gateName : row->name,
                     static_cast<unsigned>(vlIoctlFunction(code)));
    return STATUS_INVALID_DEVICE_STATE;
  }
  if (row->entryLog != nullptr) {
    Core::debugPrint(row->entryLog, request.userOutput, static_cast<int>(inputLength),
                     static_cast<void*>(request.systemBuffer), static_cast<int>(outputLength));
  }
  if (mIoReconfiguring != 0) {
    Core::debugPrint("%s refused: the device is being configured again\n", row->name);
    return STATUS_DEVICE_BUSY;
  }
  if (!accessAllowed(*row, file)) {
    Core::debugPrint("%s refused: access denied to process %u\n", row->name,
                     static_cast<unsigned>(file != nullptr ? file->processId() : 0));
    return STATUS_ACCESS_DENIED;
  }
  // This follows the access test, so a caller without access gets the access error and does not
  // learn that the row has no handler.
  if (row->handler == nullptr) {
    Core::debugPrint("%s is not served by this driver\n", row->name);
    return STATUS_NOT_SUPPORTED;
  }
  if (!needsMet(*row, request, m_pcDevice)) {
    return STATUS_INVALID_PARAMETER;
  }
  if (needsSystemBuffer(*row) && request.systemBuffer == nullptr) {
    return row->wrongBuffer;
  }
  // The rule is applied to the output length; a shorter input does not fail here but has its
  // missing part cleared below.
  if (!lengthFits(*row, outputLength)) {
    logLength(*row, outputLength);
    return row->wrongBuffer;
  }
  // No answer returns bytes its handler did not write, and no handler reads bytes the caller did not send.
  if (request.systemBuffer != nullptr && outputLength > inputLength) {
    // With 8 bytes in and 32 out, the 24 bytes from offset 8 are cleared.
    std::memset(request.systemBuffer + inputLength, 0, outputLength - inputLength);
  }
  if (readsRecord(*row)) {
    // The handler works on this copy, so later writes by the caller to its own buffer can't change
    // values already checked. Its size is row->length; when the rule allows a longer output, the
    // rest is not copied.
    request.record = static_cast<UCHAR*>(ExAllocatePoolWithTag(NonPagedPool, row->length, kRecordTag));
    if (request.record == nullptr) {
      return STATUS_INSUFFICIENT_RESOURCES;
    }
    // The output address comes from user mode and may be bad. The guarded copy turns that into a
    // status, and the record is freed before returning.
    const NTSTATUS copied = nt::guardedCopyFromUser(request.record, request.userOutput, row->length);
    if (!NT_SUCCESS(copied)) {
      ExFreePoolWithTag(request.record, kRecordTag);
      return copied;
    }
    if (row->buffers == IoBuffers::both) {
      // The record replaces the first row->length bytes of the system buffer, including input and
      // the zeros written above.
      std::memcpy(request.systemBuffer, request.record, row->length);
    }
  }
  const NTSTATUS status = row->handler(*this, request);
  if (request.record != nullptr) {
    // The record ends with the request, so a handler must not keep a pointer to it.
    ExFreePoolWithTag(request.record, kRecordTag);
  }
  // The reported size can't exceed the caller's buffer: a handler that gives 64 for an output
  // length of 40 reports 40.
  irp->IoStatus.Information = std::min<ULONG_PTR>(request.information, outputLength);
  return status;
}

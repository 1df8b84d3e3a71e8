// The ZV unit's rows: control-channel bytes, and the Merrow parameters read and written. What the caller placed
// at its output buffer is copied once into kernel memory, bounded, before the unit sees it.
#include <algorithm>

#include "IoControlHandlers.h"
#include "engine/VLDevice.h"
#include "nt/GuardedAccess.h"
#include "nt/Pool.h"
#include "records/MerrowParameters.h"

namespace {

constexpr ULONG kPoolTag = 0x7A56764c;  // "LvVz"
// Ten passes of a full control FIFO: a longer request cannot be queued whole.
constexpr ULONG kMaxControlBytes = 4096;

}  // namespace

NTSTATUS IoControlHandlers::sendControlPort(VLKernelDevice& device, IoControlRequest& request) {
  const ULONG length = std::min(request.outputLength, kMaxControlBytes);
  auto* bytes = static_cast<UCHAR*>(ExAllocatePoolWithTag(NonPagedPool, length, kPoolTag));
  if (bytes == nullptr) {
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  NTSTATUS status = nt::guardedCopyFromUser(bytes, request.userOutput, length);
  if (NT_SUCCESS(status)) {
    status = device.m_pcDevice->zv().queueControlBytes(bytes, length);
  }
  // What lies beyond the bound is never queued.
  if (NT_SUCCESS(status) && request.outputLength > kMaxControlBytes) {
    status = STATUS_INVALID_DEVICE_STATE;
  }
  ExFreePoolWithTag(bytes, kPoolTag);
  return status;
}

NTSTATUS IoControlHandlers::writeZvData(VLKernelDevice& device, IoControlRequest& request) {
  ZV& unit = device.m_pcDevice->zv();
  if (unit.merrowParameters() == nullptr) {
    return STATUS_INVALID_DEVICE_STATE;
  }
  if (request.outputLength != sizeof(MerrowParameters)) {
    return STATUS_INVALID_PARAMETER;
  }
  MerrowParameters block{};
  NTSTATUS status = nt::guardedCopyFromUser(&block, request.userOutput, sizeof block);
  if (NT_SUCCESS(status)) {
    status = unit.writeParameters(&block, sizeof block);
  }
  if (NT_SUCCESS(status)) {
    request.information = sizeof block;
  }
  return status;
}

NTSTATUS IoControlHandlers::readZvData(VLKernelDevice& device, IoControlRequest& request) {
  const NTSTATUS status = device.m_pcDevice->zv().readParameters(request.systemBuffer, request.outputLength);
  if (NT_SUCCESS(status)) {
    request.information = request.outputLength;
  }
  return status;
}

// The HID row: one report byte read from the device's HID interrupt endpoint, answered as {32-bit status, byte}.
#include <cstring>

#include "IoControlHandlers.h"
#include "engine/VLDevice.h"

namespace {

constexpr ULONG kHidRecordBytes = 8;

}  // namespace

NTSTATUS IoControlHandlers::hidGet(VLKernelDevice& device, IoControlRequest& request) {
  UCHAR report = 0;
  const NTSTATUS status = device.m_pcDevice->hidGetReport(report);
  std::memset(request.systemBuffer, 0, kHidRecordBytes);
  std::memcpy(request.systemBuffer, &status, sizeof status);
  request.systemBuffer[sizeof status] = report;
  request.information = kHidRecordBytes;
  return STATUS_SUCCESS;
}

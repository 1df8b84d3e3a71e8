// The property requests of the device control requests: digital-out selector (3), CPLD byte (5), clock source
// (14), USB1 mode (24), digital-out mode (26), the status packet (31), the TQ49K pair (42) and the device name (51).
#include <algorithm>

#include "engine/KernelDeviceLink.h"
#include "engine/UsbEndpoint.h"
#include "engine/VLDevice.h"
#include "records/DispatchRecord.h"

namespace {

// The status packet: w1 its status, w2 the bytes received, the data from payload byte 8 on.
constexpr std::size_t kStatusDataOffset = 8;
// What the payload has left behind the two leading words. It caps the transfer length, so a large
// packet size cannot carry the read past the record.
constexpr ULONG kStatusDataBytes = DispatchRecord::kPayloadBytes - kStatusDataOffset;

}  // namespace

// For codes 14, 24, 26 and 42 the setter's return value goes back in word 1 while the request
// itself succeeds; codes 31 and 51 return the status of the work they start.
NTSTATUS VLDevice::dispatchControlRequest(DispatchRecord& record) {
  switch (record.mCode) {
    case 3:
      setDigitalOutSelector(record.word(1));
      return STATUS_SUCCESS;
    case 5:
      setCPLDByte(record.mPayload[0]);
      return STATUS_SUCCESS;
    case 14:
      record.setWord(1, setClockSource(record.word(1)));
      return STATUS_SUCCESS;
    case 24:
      record.setWord(1, setUsb1Mode(record.word(1)));
      return STATUS_SUCCESS;
    case 26:
      record.setWord(1, setDigitalOutMode(record.word(1)));
      return STATUS_SUCCESS;
    case 31:
      return readStatusPacket(record);
    case 42:
      record.setWord(1, setStereoMixMode(record.word(1), false));
      return STATUS_SUCCESS;
    case 51:
      // A name that fills the payload may come without a terminator, so the last byte is forced to
      // zero and the text ends inside the record.
      record.mPayload[DispatchRecord::kPayloadBytes - 1] = 0;
      return setDeviceName(reinterpret_cast<const char*>(record.mPayload), DispatchRecord::kPayloadBytes);
    default:
      return STATUS_INVALID_PARAMETER;
  }
}

NTSTATUS VLDevice::readStatusPacket(DispatchRecord& record) {
  record.setWord(1, 0);
  record.setWord(2, 0);
  UsbEndpoint* pipe = hidReportEndpoint();
  // This status stands when the stream has a hardware failure or there is no open pipe, and no
  // transfer is tried.
  NTSTATUS status = STATUS_INVALID_DEVICE_STATE;
  if (mStream.hasHardwareFailure() == 0 && pipe != nullptr && pipe->pipeHandle() != nullptr) {
    ULONG length = std::min<ULONG>(pipe->packetSize(), kStatusDataBytes);
    status = m_cKernelDevice->readInterruptPipe(pipe, record.mPayload + kStatusDataOffset, length);
    // The length goes in as the limit and is used again afterwards as the bytes received; a failed
    // read reports 0.
    record.setWord(2, NT_SUCCESS(status) ? length : 0);
  }
  record.setWord(1, static_cast<ULONG>(status));
  return status;
}

NTSTATUS VLDevice::readStatusPacketNone(DispatchRecord& record) {
  record.setWord(1, 0);
  return STATUS_SUCCESS;
}

// Reads a single byte from the same pipe as readStatusPacket. The report is zeroed first, so a
// refused call leaves 0 and not an old value.
NTSTATUS VLDevice::hidGetReport(UCHAR& report) {
  report = 0;
  UsbEndpoint* pipe = hidReportEndpoint();
  if (m_cKernelDevice == nullptr || pipe == nullptr || pipe->pipeHandle() == nullptr) {
    return STATUS_INVALID_PARAMETER;
  }
  ULONG length = sizeof report;
  return m_cKernelDevice->readInterruptPipe(pipe, &report, length);
}

// The sampling frequency of a device: the class SET_CUR / GET_CUR to the streaming endpoint (audio class 1) or to
// the clock source (audio class 2), and the devices that take it otherwise.
#include "devices/DeviceCapabilities.h"
#include "devices/RateRequestLists.h"
#include "engine/UsbEndpoint.h"
#include "frame/VLKernelDevice.h"
#include "frame/VendorOrClassRequest.h"
#include "nt/KeTime.h"
#include "vncore/Trace.h"

namespace {

constexpr UCHAR kSetCur = 0x01;
constexpr UCHAR kGetCur = 0x81;
constexpr USHORT kSamplingFrequencyControl = 0x0100;
constexpr ULONG kRequestRetries = 5;
constexpr ULONG kSpanholtRate = 48000;
constexpr ULONG kEndpointRateBytes = 3;
constexpr ULONG kClockRateBytes = 4;
// Repeats of a refused rate request stop once this much time has passed since the first: the dispatch lock is
// held no longer than one synchronous request may wait.
constexpr ULONGLONG kRepeatBudget100ns = 2000ULL * 10000;

// Two 16-bit answers that stand for other rates.
struct OddAnswer {
  ULONG answer;
  ULONG rate;
};
// Both answers are the real rate cut to its low 16 bits: 96000 - 65536 = 30464 and 88200 - 65536 =
// 22664. The whole answer has to match, so a device that reports a full 96000 is not affected.
constexpr OddAnswer kOddAnswers[] = {{30464, 96000}, {22664, 88200}};

// Takes the first pipe present in the order A, B, C. The result is null when the caller gave none,
// so it has to be tested.
UsbEndpoint* firstPipe(UsbEndpoint* pipeA, UsbEndpoint* pipeB, UsbEndpoint* pipeC) {
  if (pipeA != nullptr) {
    return pipeA;
  }
  return pipeB != nullptr ? pipeB : pipeC;
}

}  // namespace

// The value travels low byte first: 48000 is 0xBB80 and goes out as 80 BB 00, with a fourth zero
// byte for a clock source. The caller's rate is rewritten only when the direction is towards the
// host, even if that request failed.
NTSTATUS VLKernelDevice::sampleFrequencyRequest(UCHAR direction, UCHAR request, const UsbEndpoint& pipe,
                                                ULONG clockSourceId, ULONG& rate) {
  UCHAR bytes[kClockRateBytes] = {static_cast<UCHAR>(rate), static_cast<UCHAR>(rate >> 8),
                                  static_cast<UCHAR>(rate >> 16), static_cast<UCHAR>(rate >> 24)};
  ULONG length;
  NTSTATUS status;
  if (clockSourceId != 0) {
    length = kClockRateBytes;
    // The high byte of the index is the clock source id and the low byte stays 0, so id 5 gives
    // 0x0500. The pipe plays no part in this branch.
    status = deviceRequest(direction, control::kClass, control::kToInterface, request, kSamplingFrequencyControl,
                           static_cast<USHORT>(clockSourceId << 8), bytes, length, false, kRequestRetries, false);
  } else {
    // An endpoint gets the low three bytes, enough for rates up to 16777215; the top byte of the
    // array is not sent.
    length = kEndpointRateBytes;
    status = deviceRequest(direction, control::kClass, control::kToEndpoint, request, kSamplingFrequencyControl,
                           pipe.address(), bytes, length, false, kRequestRetries, false);
  }
  if (direction == control::kDeviceToHost) {
    // Bytes the device did not send stay zero.
    rate = 0;
    for (ULONG i = 0; i < length; ++i) {
      rate |= static_cast<ULONG>(bytes[i]) << (8 * i);
    }
  }
  return status;
}

bool VLKernelDevice::setSampleFrequency(UsbEndpoint* pipeA, UsbEndpoint* pipeB, UsbEndpoint* pipeC, ULONG rate,
                                        const DeviceCapabilities& capabilities) {
  UsbEndpoint* pipe = firstPipe(pipeA, pipeB, pipeC);
  if (pipe == nullptr || pipe->pipeHandle() == nullptr) {
    return false;
  }
  const DeviceIdentity& identity = capabilities.mIdentity;
  const bool spanholt = capabilities.mSpanholtGeneration != 0;
  // Listed devices report success for whatever rate was asked, with nothing sent. This test comes
  // before the fixed-rate one, so a listed device with a non-zero mSpanholtGeneration also accepts
  // rates other than 48000.
  if (isListed(RateRequestLists::kNoRateRequest, identity) ||
      (!spanholt && isListed(RateRequestLists::kNoRateRequestOutsideSpanholt, identity))) {
    return true;
  }
  if (spanholt) {
    return rate == kSpanholtRate;
  }
  const ULONG requests =
      isListed(RateRequestLists::kRepeatedRateRequest, identity) ? RateRequestLists::kRateRequestAttempts : 1;
  const ULONGLONG started = KeQueryInterruptTime();
  NTSTATUS status = STATUS_UNSUCCESSFUL;
  // The status starts as a failure so that one request goes out in any case; the first success
  // ends the loop. Time is checked only before a repeat, so a slow first refusal of two seconds or
  // more leaves no second try.
  for (ULONG sent = 0; sent < requests && !NT_SUCCESS(status); ++sent) {
    if (sent > 0 && KeQueryInterruptTime() - started >= kRepeatBudget100ns) {
      break;
    }
    ULONG value = rate;
    if (capabilities.mClockSourceId != 0) {
      Core::debugPrint("calling set frequency with clock source id\n");
      status = sampleFrequencyRequest(control::kHostToDevice, kSetCur, *pipe, capabilities.mClockSourceId, value);
      Core::debugPrint("...set frequency returns:%08X\n", static_cast<unsigned>(status));
    } else {
      status = sampleFrequencyRequest(control::kHostToDevice, kSetCur, *pipe, 0, value);
    }
  }
  return NT_SUCCESS(status);
}

// Zero means the rate is not known: no pipe, a pipe without a handle, or a failed request. With a
// non-zero mSpanholtGeneration the fixed rate is returned and the pipes are not looked at.
ULONG VLKernelDevice::getSampleFrequency(UsbEndpoint* pipeA, UsbEndpoint* pipeB, UsbEndpoint* pipeC,
                                         const DeviceCapabilities& capabilities) {
  if (capabilities.mSpanholtGeneration != 0) {
    return kSpanholtRate;
  }
  // The same order as firstPipe, written out so that falling back to the third pipe shows in the
  // trace.
  UsbEndpoint* pipe = pipeA != nullptr ? pipeA : pipeB;
  if (pipe == nullptr) {
    Core::debugPrint("...try interrupt pipe:%p\n", static_cast<void*>(pipeC));
    pipe = pipeC;
  }
  if (pipe == nullptr || pipe->pipeHandle() == nullptr) {
    return 0;
  }
  ULONG rate = 0;
  NTSTATUS status;
  if (capabilities.mClockSourceId != 0) {
    Core::debugPrint("calling xmos get frequency\n");
    status = sampleFrequencyRequest(control::kDeviceToHost, kGetCur, *pipe, capabilities.mClockSourceId, rate);
    Core::debugPrint("...xmos get frequency returns:%08X\n", static_cast<unsigned>(status));
  } else {
    status = sampleFrequencyRequest(control::kDeviceToHost, kGetCur, *pipe, 0, rate);
  }
  Core::debugPrint("deviceRequest returned %08X freq:%d\n", static_cast<unsigned>(status), static_cast<int>(rate));
  if (!NT_SUCCESS(status)) {
    return 0;
  }
  for (const OddAnswer& odd : kOddAnswers) {
    if (rate == odd.answer) {
      return odd.rate;
    }
  }
  return rate;
}

// The requests some families need before their configuration is selected, and the settle delays after it.
#include <algorithm>
#include <cstdint>

#include "frame/VLKernelDevice.h"
#include "frame/VendorOrClassRequest.h"
// After the kernel device, whose headers declare what it uses.
#include "engine/VLDevice.h"
#include "vncore/Threads.h"
#include "vncore/Trace.h"

namespace {

constexpr UCHAR kSetCur = 0x01;
constexpr UCHAR kGetCur = 0x81;
constexpr USHORT kSamplingFrequencyControl = 0x0100;
constexpr ULONG kRateBytes = 3;
constexpr UCHAR kInputSelectRequest = 0x49;
// The mask looks at bits 0 and 2, and a lock needs bit 2 set with bit 0 clear: 0x04 and 0x06 pass,
// 0x05 and 0x01 do not.
constexpr UCHAR kDigitalLockMask = 5;
constexpr UCHAR kDigitalLock = 4;
constexpr USHORT kZelmInEndpoint = 0x81;
constexpr USHORT kZelmOutEndpoint = 0x02;
// Caps each of the two settle delays by itself, so one call can sleep for up to 4000 ms.
constexpr ULONG kMaxSettleMs = 2000;
// A locked rate the device reports above this is not taken.
constexpr ULONG kMaxLockedRate = 768000;

}  // namespace

// Needs a non-null m_pcDevice, which configureDevice has checked. It returns nothing: a failed
// request here does not stop the selection.
void VLKernelDevice::prepareFamilyBeforeSelection() {
  VLDevice& device = *m_pcDevice;
  if (device.isVostrelSpanholt2()) {
    // Sends four reads, requests 17 and 18 each for index 1 and 2. The answers and statuses are
    // dropped.
    for (UCHAR request : {UCHAR{17}, UCHAR{18}}) {
      for (USHORT index : {USHORT{1}, USHORT{2}}) {
        UCHAR answer = 0;
        ULONG length = sizeof answer;
        deviceRequest(control::kDeviceToHost, control::kVendor, control::kToInterface, request, 0, index, &answer,
                      length, false, 5, false);
      }
    }
  }
  if (!device.isZelmStereoDevice() && !device.isZelm20Device() && !device.isZelm210Device()) {
    return;
  }
  // A reference into the settings, so a locked rate stored here is what selectInterfaces and the
  // streaming format get later.
  std::uint32_t& rate = mSettings.mSettings.mChannels.mSampleRate;
  if (!device.lacksDigitalInput()) {
    Core::debugPrint("....has digital\n");
    UCHAR select = 0;
    ULONG length = sizeof select;
    const NTSTATUS status = deviceRequest(control::kDeviceToHost, control::kVendor, control::kToDevice,
                                          kInputSelectRequest, 0, 0, &select, length, false, 2, false);
    Core::debugPrint("...VNZVRQ_INPUT_SELECT_REQ returned %08X data:%02X\n", static_cast<unsigned>(status), select);
    if (NT_SUCCESS(status) && length == sizeof select && (select & kDigitalLockMask) == kDigitalLock) {
      Core::debugPrint("....digital lock detected\n");
      UCHAR bytes[kRateBytes] = {};
      ULONG rateLength = sizeof bytes;
      if (NT_SUCCESS(deviceRequest(control::kDeviceToHost, control::kClass, control::kToEndpoint, kGetCur,
                                   kSamplingFrequencyControl, 0, bytes, rateLength, false, 2, false))) {
        // The rate comes low byte first: 80 BB 00 is 0x00BB80, or 48000 Hz.
        const ULONG locked = bytes[0] | (bytes[1] << 8) | (bytes[2] << 16);
        Core::debugPrint("....digital lock at %d Hz\n", static_cast<int>(locked));
        // A zero or too large answer leaves the configured rate as it was.
        if (locked != 0 && locked <= kMaxLockedRate) {
          rate = locked;
        }
      }
    }
  }
  // Both endpoints get the rate whether or not a lock was found. The bytes are built afresh for
  // each request, low byte first, so 44100 goes out as 44 AC 00.
  for (USHORT endpoint : {kZelmInEndpoint, kZelmOutEndpoint}) {
    UCHAR bytes[kRateBytes] = {static_cast<UCHAR>(rate), static_cast<UCHAR>(rate >> 8), static_cast<UCHAR>(rate >> 16)};
    ULONG length = sizeof bytes;
    deviceRequest(control::kHostToDevice, control::kClass, control::kToEndpoint, kSetCur, kSamplingFrequencyControl,
                  endpoint, bytes, length, false, 5, false);
  }
}

// The one-time delay is cleared once slept, while the other stays, capped, for later calls. With
// 3000 once and 500 lasting, the first call sleeps 2000 and 500 ms, the next only 500.
void VLKernelDevice::settleAfterSelection() {
  DeviceCapabilities& capabilities = mSettings.mCapabilities;
  if (capabilities.mConfigDelayOnceMs != 0) {
    threadSleep(std::min<ULONG>(capabilities.mConfigDelayOnceMs, kMaxSettleMs));
    capabilities.mConfigDelayOnceMs = 0;
  }
  if (capabilities.mConfigDelayMs != 0) {
    capabilities.mConfigDelayMs = std::min<ULONG>(capabilities.mConfigDelayMs, kMaxSettleMs);
    threadSleep(capabilities.mConfigDelayMs);
  }
}

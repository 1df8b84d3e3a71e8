// The device control requests that clients send: clock source, USB1 mode, digital output, CPLD byte, device name
// and the TQ4900/TQ4950 stereo-mix switch, what every stream preparation sends again of them, and the selector
// that X1 takes at every stream start.
//
// A setting whose request fails keeps the client's value: it is the setting the device is meant to have, and
// every stream preparation sends it again. The device name is the exception, kept only when the device took it.
#include <algorithm>
#include <cstring>

#include "devices/ControlRequestLists.h"
#include "devices/DeviceCapabilities.h"
#include "devices/DeviceLists.h"
#include "engine/KernelDeviceLink.h"
#include "engine/VLDevice.h"
#include "frame/VendorOrClassRequest.h"
#include "nt/Irql.h"
#include "platform/Interlocked.h"
#include "records/DeviceSettings.h"
#include "vncore/Trace.h"

namespace {

using namespace ControlRequestLists;

constexpr UCHAR kDigitalOutRequest = 0x41;
// The high byte is the first status register, 0x0D, so the read starts where the writes in
// applyDigitalOutMode start.
constexpr USHORT kDigitalOutStatusValue = 0x0D00;
constexpr USHORT kDigitalOutIndex = 0x0101;
constexpr UCHAR kFirstStatusRegister = 0x0D;
constexpr ULONG kStatusRegisters = 5;
constexpr ULONG kDigitalOutTries = 2;
constexpr UCHAR kRegisterRequest = 0x49;
constexpr USHORT kCpldIndex = 1;
constexpr USHORT kSelectorIndex = 2;
// ORed into each byte that setCPLDByte stores, which leaves only bits 3 and 4 (0x18) to the
// caller.
constexpr UCHAR kCpldFixedBits = 0xE7;
constexpr UCHAR kNameRequest = 0x01;
constexpr UCHAR kStereoMixRequest = 0x54;
constexpr ULONG kRequestTries = 5;
constexpr USHORT kStereoMixBit = 0x40;
constexpr ULONG kNotifyModeChanged = 4;
constexpr ULONG kNotifyNameChanged = 32768;
constexpr UCHAR kSetCur = 0x01;
constexpr USHORT kStreamSelectorIndex = 0x1F00;
constexpr ULONG kEightOutputs = 8;

// Channel-status byte 3's low nibble in consumer mode. 352800 and 384000 Hz have no code here: their nibble stays 0.
UCHAR consumerRateNibble(ULONG rate) {
  switch (rate) {
    case 48000:
      return 0x02;
    case 32000:
      return 0x03;
    case 88200:
      return 0x08;
    case 96000:
      return 0x0A;
    case 176400:
      return 0x0C;
    case 192000:
      return 0x0E;
    // 44100 Hz ends here too, and 0 is its consumer code.
    default:
      return 0x00;
  }
}

// Channel-status byte 0 in professional mode: bit 0 marks the mode and the top two bits carry the
// rate. Rates above 48000 Hz leave those bits 0 and are told by professionalByte4 instead: 96000
// Hz gives 0x01 here and 0x10 there.
UCHAR professionalByte0(ULONG rate) {
  switch (rate) {
    case 32000:
      return 0xC1;
    case 44100:
      return 0x41;
    case 48000:
      return 0x81;
    default:
      return 0x01;
  }
}

// Channel-status byte 4 in professional mode; 352800 and 384000 Hz have no code here and leave it 0.
UCHAR professionalByte4(ULONG rate) {
  switch (rate) {
    case 88200:
      return 0x50;
    case 96000:
      return 0x10;
    case 176400:
      return 0x58;
    case 192000:
      return 0x18;
    default:
      return 0x00;
  }
}

// Suspends a running stream for the scope and resumes it when the scope suspended it.
class SuspendedScope {
 public:
  // With wanted false, suspendStreaming is not called at all; when it returns false, the
  // destructor resumes nothing, so a stream that this scope did not suspend is left alone.
  SuspendedScope(VLDevice& device, bool wanted) : mDevice(device), mSuspended(wanted && device.suspendStreaming()) {}
  ~SuspendedScope() {
    if (mSuspended) {
      mDevice.resumeStreaming();
    }
  }
  // A copy would resume the same stream a second time.
  SuspendedScope(const SuspendedScope&) = delete;
  SuspendedScope& operator=(const SuspendedScope&) = delete;

 private:
  VLDevice& mDevice;
  bool mSuspended;
};

// Packs the pair as setStereoMixMode takes it, wValue in the low half: value 0x1234 with index
// 0x0040 gives 0x00401234.
ULONG pairWord(const ModeSettings& mode) {
  return static_cast<ULONG>(mode.mTq49kWValue) | static_cast<ULONG>(mode.mTq49kWIndex) << 16;
}

}  // namespace

// Returns the stored setting, read after validateSettings, rather than the argument. Setting the
// value already held sends nothing and does not interrupt a stream.
ULONG VLDevice::setClockSource(ULONG value) {
  if (m_cKernelDevice == nullptr) {
    return 0;
  }
  ModeSettings& mode = m_cKernelDevice->deviceSettings().mMode;
  if (value != mode.mClockSource) {
    mode.setClockSource(value);
    m_cKernelDevice->validateSettings();
    if (isTrellisCompatible()) {
      SuspendedScope suspended(*this, true);
      updateZvInputSelector(nullptr, true);
    }
  }
  return mode.mClockSource;
}

ULONG VLDevice::setUsb1Mode(ULONG value) {
  if (m_cKernelDevice == nullptr) {
    return 0;
  }
  ModeSettings& mode = m_cKernelDevice->deviceSettings().mMode;
  if (value != mode.mUsb1Mode) {
    mode.mUsb1Mode = value;
    m_cKernelDevice->validateSettings();
    // The setting is stored at either speed, but the input selector is updated only while the
    // device is not at high speed.
    if (isTrellisCompatible() && !isHighSpeed()) {
      SuspendedScope suspended(*this, true);
      updateZvInputSelector(nullptr, false);
    }
  }
  return mode.mUsb1Mode;
}

ULONG VLDevice::setDigitalOutMode(ULONG value) {
  if (m_cKernelDevice == nullptr) {
    return 0;
  }
  ModeSettings& mode = m_cKernelDevice->deviceSettings().mMode;
  if (value != mode.mDigitalOutMode) {
    mode.mDigitalOutMode = value;
    m_cKernelDevice->validateSettings();
    if (isTrellisCompatible()) {
      // applyDigitalOutMode sends nothing while a stream runs unsuspended, so the stream has to be
      // suspended first. A device for which isZelmDevice is true is exempt from that test and
      // keeps streaming.
      SuspendedScope suspended(*this, !isZelmDevice());
      applyDigitalOutMode();
    }
  }
  return mode.mDigitalOutMode;
}

void VLDevice::applyDigitalOutMode() {
  if (m_cKernelDevice == nullptr || !isListed(kDigitalOutModeGroup, identity())) {
    return;
  }
  if (mStream.isStreamingStarted() != 0 && mStream.isSuspended() == 0 && !isZelmDevice()) {
    return;
  }
  UCHAR current[kStatusRegisters] = {};
  ULONG length = sizeof current;
  // The present registers are needed because consumer mode keeps the upper half of the fourth one.
  // A failed or short read ends the call before any register is written.
  if (!NT_SUCCESS(vendorRequest(true, kDigitalOutRequest, kDigitalOutStatusValue, kDigitalOutIndex, current, length,
                                kDigitalOutTries)) ||
      length < kStatusRegisters) {
    Core::debugPrint("VLDevice::applyDigitalOutMode read failed\n");
    return;
  }
  const DeviceSettings& settings = m_cKernelDevice->deviceSettings();
  const ULONG rate = settings.mChannels.mSampleRate;
  UCHAR status[kStatusRegisters];
  switch (settings.mMode.mDigitalOutMode) {
    case 0:
      status[0] = 0x04;
      status[1] = 0;
      status[2] = 0;
      // Only the low nibble is replaced: 0x52 read at 96000 Hz becomes 0x5A.
      status[3] = static_cast<UCHAR>((current[3] & 0xF0) | consumerRateNibble(rate));
      status[4] = 0x0B;
      break;
    case 1:
      status[0] = professionalByte0(rate);
      status[1] = 0;
      status[2] = 0x2C;
      status[3] = 0;
      status[4] = professionalByte4(rate);
      break;
    // Any other mode leaves the registers as they are.
    default:
      return;
  }
  for (ULONG k = 0; k < kStatusRegisters; ++k) {
    ULONG none = 0;
    // Register number in the high byte, content in the low byte: for k = 3 the register is 0x10,
    // so 0x0A is sent as 0x100A. The five writes cover registers 0x0D to 0x11.
    const auto value = static_cast<USHORT>((kFirstStatusRegister + k) << 8 | status[k]);
    vendorRequest(false, kDigitalOutRequest, value, kDigitalOutIndex, nullptr, none, kDigitalOutTries);
  }
}

// The accepted range depends on the model: 0 to 3 for DeviceLabels::X2, where the selector picks
// an encoder in the driver and no request is sent from here, and 0 or 1 for the models in
// kDigitalOutSelectorModels, which get a vendor request. Other values and models are ignored.
void VLDevice::setDigitalOutSelector(ULONG value) {
  if (m_cKernelDevice == nullptr) {
    return;
  }
  DeviceSettings& settings = m_cKernelDevice->deviceSettings();
  if (value == settings.mMode.mDigitalOutSelector) {
    return;
  }
  const DeviceIdentity device = identity();
  if (device.is(DeviceLabels::X2)) {
    if (value < 4) {
      settings.mMode.mDigitalOutSelector = value;
      chooseIsocOutEncoder(settings.mChannels, settings.mMode, m_cKernelDevice->capabilities());
      // Its bulk encoder follows the selector as well; a running stream takes it at its next block.
      if (mPipes.pipe(StreamPipe::bulkOut) != nullptr || mPipes.pipe(StreamPipe::interruptOut) != nullptr) {
        bool ok = true;
        chooseDMAEncoder(ok);
      }
    }
    return;
  }
  if (isListed(kDigitalOutSelectorModels, device) && value < 2) {
    settings.mMode.mDigitalOutSelector = value;
    m_cKernelDevice->validateSettings();
    if (isTrellisCompatible()) {
      SuspendedScope suspended(*this, true);
      applyDigitalOutSelector();
    }
  }
}

void VLDevice::applyDigitalOutSelector() {
  if (m_cKernelDevice == nullptr || !isListed(kDigitalOutSelectorModels, identity())) {
    return;
  }
  // The selector is sent only with no stream started or with the stream suspended, which is why
  // setDigitalOutSelector opens a SuspendedScope around its call.
  if (mStream.isStreamingStarted() != 0 && mStream.isSuspended() == 0) {
    return;
  }
  ULONG none = 0;
  const auto selector = static_cast<USHORT>(m_cKernelDevice->deviceSettings().mMode.mDigitalOutSelector);
  vendorRequest(false, kRegisterRequest, selector, kSelectorIndex, nullptr, none, kDigitalOutTries);
}

void VLDevice::setCPLDByte(UCHAR value) {
  // mCpldBusy admits one caller at a time without waiting: a call that finds it at 1 returns and
  // its value is not stored. Each path past this test must reach the exchange at the end, or later
  // calls would all be turned away.
  if (!identity().is(DeviceLabels::X2) || InterlockedCompareExchange(&mCpldBusy, 1, 0) != 0) {
    return;
  }
  // 0x00 is stored as 0xE7 and 0x08 as 0xEF. The result is never 0, which prepareControlRequests
  // relies on to force a resend.
  const auto stored = static_cast<UCHAR>(value | kCpldFixedBits);
  if (mCpldByte != stored) {
    mCpldByte = stored;
    SuspendedScope suspended(*this, true);
    ULONG none = 0;
    vendorRequest(false, kRegisterRequest, stored, kCpldIndex, nullptr, none, kRequestTries);
  }
  InterlockedExchange(&mCpldBusy, 0);
}

NTSTATUS VLDevice::setDeviceName(const char* name, ULONG capacity) {
  // The scan stops at the caller's capacity, so a name without a terminator is not read past its
  // buffer. A name that would fill all kDeviceNameBytes is refused, since no room would be left
  // for the final zero.
  const std::size_t length = name != nullptr ? strnlen(name, std::min<ULONG>(capacity, kDeviceNameBytes)) : 0;
  if (length == 0 || length >= kDeviceNameBytes) {
    return STATUS_INVALID_PARAMETER;
  }
  // The zero fill supplies the terminator, and the request carries the whole buffer whatever the
  // name's length.
  char buffer[kDeviceNameBytes] = {};
  std::memcpy(buffer, name, length);
  ULONG sent = sizeof buffer;
  const NTSTATUS status = vendorRequest(false, kNameRequest, 0, 0, buffer, sent, kRequestTries);
  if (!NT_SUCCESS(status)) {
    Core::debugPrint("VLDevice::setDeviceName refused by the device ntStatus:%08X\n", static_cast<unsigned>(status));
    return status;
  }
  std::memcpy(mSpanholtDeviceName, buffer, sizeof mSpanholtDeviceName);
  m_cKernelDevice->setUserFriendlyName(mSpanholtDeviceName, sizeof mSpanholtDeviceName);
  stcNotify(kNotifyNameChanged, 0);
  return STATUS_SUCCESS;
}

// Takes wValue in the low and wIndex in the high half of pair. For models outside kTq49kModels it
// only reports the stored pair. With force set, an unchanged pair is sent again.
ULONG VLDevice::setStereoMixMode(ULONG pair, bool force) {
  if (m_cKernelDevice == nullptr) {
    return 0;
  }
  ModeSettings& mode = m_cKernelDevice->deviceSettings().mMode;
  if (!isListed(DeviceLists::kTq49kModels, identity())) {
    return pairWord(mode);
  }
  const auto value = static_cast<USHORT>(pair & 0xFFFF);
  const auto index = static_cast<USHORT>(pair >> 16);
  // Compared before the stored index is overwritten, and only in bit 0x40: 0x0040 to 0x0000 is a
  // change of mode, 0x0041 to 0x0040 is not.
  const bool changed = ((mode.mTq49kWIndex ^ index) & kStereoMixBit) != 0;
  if (changed) {
    Core::debugPrint("StereoMix <-> Multitrack changed\n");
  }
  if (pair != pairWord(mode) || force) {
    mode.mTq49kWValue = value;
    mode.mTq49kWIndex = index;
    ULONG none = 0;
    if (NT_SUCCESS(vendorRequest(false, kStereoMixRequest, value, index, nullptr, none, kRequestTries))) {
      Core::debugPrint("wValue :%04X wIndex:%04X\n", static_cast<unsigned>(value), static_cast<unsigned>(index));
    }
  }
  if (changed) {
    stcNotify(kNotifyModeChanged, 0);
    if (mStream.isStreamingStarted() != 0) {
      KIRQL irql;
      // The stream is reported broken at DISPATCH_LEVEL, so nothing that waits may be placed
      // before the level is lowered again.
      KeRaiseIrql(DISPATCH_LEVEL, &irql);
      irqlOnStreamBroken("TQ4900/TQ4950 stereo mix mode");
      KeLowerIrql(irql);
    }
  }
  return pairWord(mode);
}

// Replaces the low half only. The index stays as stored, so bit 0x40 cannot differ, and a forced
// resend at stream preparation neither sends the mode notification nor breaks the stream.
ULONG VLDevice::setTq49kWValue(USHORT value, bool force) {
  if (m_cKernelDevice == nullptr) {
    return 0;
  }
  const ModeSettings& mode = m_cKernelDevice->deviceSettings().mMode;
  return setStereoMixMode(static_cast<ULONG>(value) | static_cast<ULONG>(mode.mTq49kWIndex) << 16, force);
}

void VLDevice::sendStreamStartSelector() {
  if (m_cKernelDevice == nullptr || !identity().is(DeviceLabels::X1) || controlInterface() == nullptr) {
    return;
  }
  // Eight output channels select 2, any other count 1.
  UCHAR selector = m_cKernelDevice->deviceSettings().mChannels.mOutChannels == kEightOutputs ? 2 : 1;
  ULONG length = sizeof selector;
  m_cKernelDevice->deviceRequest(control::kHostToDevice, control::kClass, control::kToInterface, kSetCur, 0,
                                 kStreamSelectorIndex, &selector, length, false, kRequestTries, false);
}

void VLDevice::prepareControlRequests() {
  if (m_cKernelDevice == nullptr) {
    return;
  }
  applyDigitalOutSelector();
  setTq49kWValue(m_cKernelDevice->deviceSettings().mMode.mTq49kWValue, true);
  prepareTq4xxMixer();
  // The stored byte is sent again: cleared first, so that it differs.
  const UCHAR cpld = mCpldByte;
  mCpldByte = 0;
  setCPLDByte(cpld);
  // setCPLDByte returns at once for these devices and would leave the cleared 0 behind, so the
  // byte is put back here.
  if (!identity().is(DeviceLabels::X2)) {
    mCpldByte = cpld;
  }
}

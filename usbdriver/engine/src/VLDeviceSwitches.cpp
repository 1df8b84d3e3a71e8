// The input-select register of the Trellis-compatible devices (clock source, USB1 mode, TQ4XX channel modes and
// the digital-input lock), the measured rate of a locked digital input, and the front-panel switches of the
// TQ4XX DSP models.
#include <algorithm>
#include <iterator>

#include "devices/DeviceCapabilities.h"
#include "devices/DeviceLists.h"
#include "devices/ZvDeviceLists.h"
#include "engine/KernelDeviceLink.h"
#include "engine/VLDevice.h"
#include "frame/ClientRecords.h"
#include "frame/VendorOrClassRequest.h"
#include "nt/KeTime.h"
#include "records/DeviceSettings.h"
#include "vncore/Threads.h"
#include "vncore/Trace.h"

namespace {

// Keeps the stored settings and the device's registers in step. updateZvInputSelector first polls
// the switches, as the channel mode depends on them, then merges the wanted bits into the
// input-select byte, writes it if it changed and takes clock source and lock state back from the
// device. A locked digital input is measured, and its rate replaces the stored one. Switch bytes,
// polled or reported by the device, meet in onTq4xxSwitches, which compares them with the last
// byte in mTq4xxData under mTq4xxLock and turns differences into notifications. Register access
// goes through m_cKernelDevice, which must be set.
constexpr UCHAR kRegisterRequest = 0x49;
constexpr USHORT kInputSelectIndex = 0;
constexpr USHORT kSwitchIndex = 1;
constexpr ULONG kRegisterTries = 2;
constexpr UCHAR kGetCur = 0x81;
constexpr USHORT kSamplingFrequency = 0x0100;
constexpr ULONG kSelectWriteSettleMs = 40;
constexpr ULONG kMeasureAttempts = 20;
constexpr ULONG kMeasureRetryMs = 10;
// Compared for equality and not an upper limit: the rate table below goes on to 384000.
constexpr ULONG kHighestRate = 192000;

constexpr UCHAR kUsb1ModeBit = 0x01;
constexpr UCHAR kInternalClockBit = 0x02;
constexpr UCHAR kDigitalLockedBit = 0x04;
constexpr UCHAR kSixChannelBit = 0x08;
constexpr UCHAR kStereoMixBit = 0x10;
// A bit of the switch byte, not of the input-select byte, where the same value is the internal
// clock. It is active low: clear means pressed.
constexpr UCHAR kOpenPanelBit = 0x02;

constexpr ULONG kMaskRates[] = {32000, 44100, 48000, 88200, 96000, 176400, 192000, 352800, 384000};

bool isMaskRate(ULONG rate) {
  return std::find(std::begin(kMaskRates), std::end(kMaskRates), rate) != std::end(kMaskRates);
}

// System time counts units of 100 ns, so 10000 of them make a millisecond. The cut to 32 bits
// wraps after about 49.7 days, but an unsigned difference stays right across one wrap: from
// 0xFFFFFF9C to 50 is 150 ms.
ULONG systemMs() {
  LARGE_INTEGER now;
  KeQuerySystemTime(&now);
  return static_cast<ULONG>(now.QuadPart / 10000);
}

}  // namespace

// Asks an endpoint for its current sampling frequency; rate is 0 whenever false is returned.
bool VLDevice::readDeviceRate(ULONG& rate) {
  UCHAR bytes[3] = {};
  ULONG length = sizeof bytes;
  rate = 0;
  const NTSTATUS status =
      m_cKernelDevice->deviceRequest(control::kDeviceToHost, control::kClass, control::kToEndpoint, kGetCur,
                                     kSamplingFrequency, 0, bytes, length, false, kRegisterTries, false);
  if (!NT_SUCCESS(status)) {
    return false;
  }
  // Three bytes, lowest first: 44 AC 00 is 0xAC44, or 44100.
  rate = bytes[0] | (ULONG{bytes[1]} << 8) | (ULONG{bytes[2]} << 16);
  return true;
}

// A measured rate is taken only when it is one of the rates the driver streams at.
void VLDevice::measureDigitalInput(ModeSettings& mode, ULONG& channelRate) {
  const bool supports192k = m_cKernelDevice->capabilities().mSupports192k != 0;
  for (ULONG attempt = 1; attempt <= kMeasureAttempts; ++attempt) {
    mode.mForcedRate = 0;
    ULONG measured = 0;
    // If the device gives no answer, the channel's own rate becomes the forced rate and no further
    // attempt is made.
    if (!readDeviceRate(measured)) {
      mode.mForcedRate = channelRate;
      return;
    }
    Core::debugPrint("digital locked at %d \n", static_cast<int>(measured));
    // A reading of 192000 from a device without that capability counts as a failed measurement and
    // is repeated. With 20 attempts there are at most 19 waits of 10 ms, after which the channel's
    // rate is used.
    if (measured == kHighestRate && !supports192k) {
      Core::debugPrint("failed to measure digital input samplerate\n");
      if (attempt < kMeasureAttempts) {
        Core::debugPrint("will retry...\n");
        threadSleep(kMeasureRetryMs);
        continue;
      }
      mode.mForcedRate = channelRate;
      return;
    }
    // A rate outside the table, such as 47999 or 0, is dropped without a retry.
    if (!isMaskRate(measured)) {
      Core::debugPrint("VLDevice::updateZvInputSelector measured rate %u ignored\n", static_cast<unsigned>(measured));
      mode.mForcedRate = channelRate;
      return;
    }
    mode.mForcedRate = measured;
    // The caller passes the stored sample rate by reference, so an accepted measurement changes
    // the settings too.
    channelRate = measured;
    return;
  }
}

// Returns true when the closing rate read succeeds or the device needs no selector handling, and
// false when it is refused or fails on the way. out receives the register byte, or 0 if none was
// obtained. The method sends requests and sleeps, so it must run where waiting is allowed.
bool VLDevice::updateZvInputSelector(UCHAR* out, bool force) {
  if (out != nullptr) {
    *out = 0;
  }
  const DeviceIdentity id = identity();
  if (isListed(ZvDeviceLists::kNoInputSelector, id)) {
    return true;
  }
  // Comes before the register work because the stereo mix and six-channel tests below use the
  // switch byte this refreshes.
  if (!pollTq4xxSwitches()) {
    return false;
  }
  m_cKernelDevice->validateSettings();
  if (isZelmStereoDevice()) {
    return true;
  }
  if (!isTrellisCompatible() && !id.is(DeviceLabels::X10)) {
    return false;
  }
  // force lets a running stream through, but not a hardware failure.
  if ((mStream.isStreamingStarted() != 0 && mStream.isSuspended() == 0 && !force) || mStream.hasHardwareFailure() != 0) {
    return false;
  }
  DeviceSettings& settings = m_cKernelDevice->deviceSettings();
  ModeSettings& mode = settings.mMode;
  ChannelSettings& channels = settings.mChannels;
  UCHAR current = 0;
  ULONG length = sizeof current;
  NTSTATUS status = m_cKernelDevice->deviceRequest(control::kDeviceToHost, control::kVendor, control::kToDevice,
                                                   kRegisterRequest, 0, kInputSelectIndex, &current, length, false,
                                                   kRegisterTries, false);
  if (!NT_SUCCESS(status) || length == 0) {
    current = 0;
  }
  // Tested again because the failure can be recorded while the request is under way.
  if (mStream.hasHardwareFailure() != 0) {
    return false;
  }
  if (NT_SUCCESS(status)) {
    // Starts from the byte just read, so that bits not handled here keep their value. With 0x04
    // read and clock source 0, next becomes 0x06 and is written; with clock source 1 it stays 0x04
    // and the write is skipped.
    UCHAR next = static_cast<UCHAR>(current & ~kInternalClockBit);
    if (mode.mClockSource == 0) {
      next |= kInternalClockBit;
    }
    if (isListed(ZvDeviceLists::kUsb1ModeWritten, id)) {
      next = static_cast<UCHAR>((next & ~kUsb1ModeBit) | (mode.mUsb1Mode == 1 ? kUsb1ModeBit : 0));
    }
    if (id.is(DeviceLabels::TQ481)) {
      // Both mode bits are cleared first and stereo mix is tested before six-channel, so the two
      // are not set together.
      next = static_cast<UCHAR>(next & ~(kSixChannelBit | kStereoMixBit));
      if (mTq4xxData.isStereoMixMode(id, mode)) {
        next |= kStereoMixBit;
      } else if (mTq4xxData.isSixChannelOutMode(id)) {
        next |= kSixChannelBit;
      }
    } else if (isListed(DeviceLists::kTq49kModels, id)) {
      next = static_cast<UCHAR>(next & ~(kSixChannelBit | kStereoMixBit));
      if ((mode.mTq49kWIndex & ModeSettings::kTq49kStereoMixBit) != 0) {
        Core::debugPrint("updateZvInputSelector set bit for tq4900/tq4950 stereo mode\n");
        next |= kStereoMixBit;
      }
    } else if (id.is(DeviceLabels::TQ472)) {
      next = static_cast<UCHAR>((next | kStereoMixBit) & ~kSixChannelBit);
    }
    if (next != current) {
      ULONG none = 0;
      const NTSTATUS written =
          m_cKernelDevice->deviceRequest(control::kHostToDevice, control::kVendor, control::kToDevice,
                                         kRegisterRequest, next, kInputSelectIndex, nullptr, none, false,
                                         kRegisterTries, false);
      Core::debugPrint("WRITE INPUT SELECT status:%08X data:%02X\n", static_cast<unsigned>(written), next);
      if (NT_SUCCESS(written)) {
        threadSleep(kSelectWriteSettleMs);
      }
      // The first rate read serves as a probe: the register is read back if the device answers.
      // The second decides the status, and if it fails the settings below are left as they were.
      ULONG rate = 0;
      if (readDeviceRate(rate)) {
        length = sizeof current;
        m_cKernelDevice->deviceRequest(control::kDeviceToHost, control::kVendor, control::kToDevice,
                                       kRegisterRequest, 0, kInputSelectIndex, &current, length, false,
                                       kRegisterTries, false);
      }
      status = readDeviceRate(rate) ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
    }
  }
  UCHAR selection = 0;
  if (NT_SUCCESS(status)) {
    selection = current;
    // The device's byte has the last word: the stored clock source follows the register, not the
    // other way round.
    mode.mClockSource = (selection & kInternalClockBit) != 0 ? 0 : 1;
    m_cKernelDevice->validateSettings();
    if (isListed(ZvDeviceLists::kUsb1ModeReadBack, id)) {
      mode.mUsb1Mode = selection & kUsb1ModeBit;
      m_cKernelDevice->validateSettings();
    }
    bool digital = (selection & kDigitalLockedBit) != 0;
    // Here the forced rate is cleared and a lock is ignored. An input that is merely unlocked
    // leaves mForcedRate alone, which is why prepareStreamingFormat zeroes it before calling.
    if (lacksDigitalInput() ||
        (mode.mClockSource == 1 && isListed(ZvDeviceLists::kNoMeasurementWithClockSource1, id))) {
      mode.mForcedRate = 0;
      digital = false;
    }
    if (digital) {
      measureDigitalInput(mode, channels.mSampleRate);
    }
    Core::debugPrint("Update digital locked at %d \n", static_cast<int>(mode.mForcedRate));
  }
  if (out != nullptr) {
    *out = selection;
  }
  ULONG deviceRate = 0;
  const bool rateRead = readDeviceRate(deviceRate);
  if (rateRead) {
    // Without a forced rate the stored one rules, and a device found at another rate is set back
    // to it.
    if (mode.mForcedRate == 0) {
      if (deviceRate != channels.mSampleRate) {
        Core::debugPrint("***** Device Frequency mismatch expected:%d current:%d ",
                         static_cast<int>(channels.mSampleRate), static_cast<int>(deviceRate));
        setSampleRate(channels.mSampleRate);
      }
    } else if (id.is(DeviceLabels::MiraboM52)) {
      const ULONG forced = mode.mForcedRate;
      // The channel count falls as the rate rises: 44100 gives 32, 96000 gives 16 and 192000 gives
      // 8, for both directions.
      const ULONG count = forced <= 48000 ? 32 : forced > 96000 ? 8 : 16;
      Core::debugPrint("***** MIRABO dlf:%d freq:%d in:%d out:%d ", static_cast<int>(forced),
                       static_cast<int>(deviceRate), static_cast<int>(count), static_cast<int>(count));
      channels.mSampleRate = forced;
      channels.mInChannels = count;
      channels.mOutChannels = count;
    }
  }
  return rateRead;
}

// Reads the switch byte and hands it to onTq4xxSwitches. Devices that are not on the DSP list have
// nothing to poll and count as success.
bool VLDevice::pollTq4xxSwitches() {
  const DeviceIdentity id = identity();
  if (!isListed(ZvDeviceLists::kDspModels, id)) {
    return true;
  }
  if (mStream.hasHardwareFailure() != 0) {
    return false;
  }
  UCHAR switches = 0;
  {
    // The lock covers the copy alone, since a request that waits for the device must not be made
    // while a spin lock is held.
    SpinLockGuard guard(mTq4xxLock);
    switches = mTq4xxData.mSwitches;
  }
  UCHAR read = 0;
  ULONG length = sizeof read;
  const NTSTATUS status =
      m_cKernelDevice->deviceRequest(control::kDeviceToHost, control::kVendor, control::kToDevice, kRegisterRequest,
                                     0, kSwitchIndex, &read, length, false, kRegisterTries, false);
  // A failed or short read keeps the previous byte, which is then handled as unchanged.
  if (NT_SUCCESS(status) && length == sizeof read) {
    switches = read;
  }
  if (mStream.hasHardwareFailure() != 0) {
    return false;
  }
  // false marks the byte as polled, so a changed mode is notified without breaking the stream.
  onTq4xxSwitches(switches, false);
  return true;
}

// The byte and the open-panel state change under the lock; notifications and the restart follow outside it.
void VLDevice::onTq4xxSwitches(UCHAR switches, bool fromDevice) {
  const DeviceIdentity id = identity();
  const bool tq4950 = id.is(DeviceLabels::TQ4950);
  const bool tq49k = isListed(DeviceLists::kTq49kModels, id);
  // Copied before the lock is taken; without a kernel device, default settings stand in.
  const ModeSettings mode = m_cKernelDevice != nullptr ? m_cKernelDevice->deviceSettings().mMode : ModeSettings{};
  bool openPanel = false;
  bool modeChanged = false;
  bool released = false;
  bool pressed = false;
  bool armed = false;
  bool held = false;
  UCHAR old = 0;
  {
    SpinLockGuard guard(mTq4xxLock);
    old = mTq4xxData.mSwitches;
    // swStartCplState goes from 0 to 1 at a press, to 2 at the next report with the bit still
    // clear, and back to 0 at the release. The step to 2 has to come before the comparison below,
    // because a button held down repeats the same byte.
    if (mTq4xxData.swStartCplState == 1 && (switches & kOpenPanelBit) == 0) {
      mTq4xxData.swStartCplState = 2;
      held = true;
    }
    if (switches == old) {
      if (held) {
        Core::debugPrint("mTq4xxData.swStartCplState\n");
      }
      return;
    }
    // Both modes are worked out from the old byte, so this must stay ahead of the assignment;
    // modeChanged then compares them with the result for the new byte.
    const bool stereo = mTq4xxData.isStereoMixMode(id, mode);
    const bool sixChannel = mTq4xxData.isSixChannelOutMode(id);
    mTq4xxData.mSwitches = switches;
    // Going from 0x02 to 0x00 is a press, from 0x00 to 0x02 a release.
    released = (old & kOpenPanelBit) == 0 && (switches & kOpenPanelBit) != 0;
    pressed = (old & kOpenPanelBit) != 0 && (switches & kOpenPanelBit) == 0;
    if (released) {
      mTq4xxData.swStartCplState = 0;
    }
    if (pressed && mTq4xxData.swStartCplState == 0) {
      mTq4xxData.swStartCplState = 1;
      armed = true;
    }
    modeChanged = !tq49k && (mTq4xxData.isStereoMixMode(id, mode) != stereo ||
                             mTq4xxData.isSixChannelOutMode(id) != sixChannel);
  }
  if (held) {
    Core::debugPrint("mTq4xxData.swStartCplState\n");
  }
  Core::debugPrint("Switches changed to:%02X\n", switches);
  bool notified = false;
  if (released) {
    Core::debugPrint("open cpl released\n");
    // This model opens the panel at the release, and just for a press of 100 to 1200 ms: pressed
    // at 5000 and released at 5600 opens it, released at 5050 or 7000 does not.
    if (tq4950) {
      const ULONG pressed = mZv.openPanelPressTime();
      const ULONG elapsed = systemMs() - pressed;
      Core::debugPrint("elapsed millis:%d\n", static_cast<int>(elapsed));
      // 0: no press since the stream started.
      openPanel = pressed != 0 && elapsed >= 100 && elapsed <= 1200;
      if (openPanel) {
        Core::debugPrint("open cpl BSTC_OpenCPL\n");
      }
    }
  }
  if (pressed) {
    Core::debugPrint("open cpl pressed\n");
    if (armed) {
      Core::debugPrint("open cpl armed\n");
      if (tq4950) {
        Core::debugPrint("brennic_open_cpl_countdown\n");
        const ULONG now = systemMs();
        // A time of 0 stands for no press, so a clock reading of exactly 0 is stored as 1.
        mZv.setOpenPanelPressTime(now != 0 ? now : 1);
      } else {
        // Other models open the panel at the press itself.
        openPanel = true;
      }
    }
  }
  if (openPanel) {
    stcNotify(NotificationCode::kOpenControlPanel, 0);
    notified = true;
  }
  if (tq49k) {
    Core::debugPrint("...ignore some switches...\n");
  } else if (modeChanged) {
    stcNotify(NotificationCode::kDeviceMode, 0);
    notified = true;
    // The stream is broken just for a change the device reported; a polled one can come from
    // within the format set-up.
    if (fromDevice) {
      irqlOnStreamBroken("TQ481 SWITCHES");
    }
  }
  // The general notification goes out when no more specific one did, so a changed byte does not
  // pass unannounced.
  if (!notified) {
    stcNotify(NotificationCode::kFrontPanelSwitches, 0);
  }
}

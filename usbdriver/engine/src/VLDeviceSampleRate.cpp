// The sample rate of a running configuration: the pipes sized for it, the family's rate requests, the alternate
// settings of a client's open, and the client's performance data.
#include <algorithm>

#include "devices/BytesPerSample.h"
#include "devices/StreamControlLists.h"
#include "engine/KernelDeviceLink.h"
#include "engine/UsbEndpoint.h"
#include "engine/UsbInterface.h"
#include "engine/VLDevice.h"
#include "frame/VendorOrClassRequest.h"
#include "records/DeviceSettings.h"
#include "vncore/Threads.h"
#include "vncore/Trace.h"

namespace {

using namespace StreamControlLists;

struct RateFrames {
  ULONG rate;
  ULONG frames;  // of one 1 ms packet, with margin
};
// Margin over the nominal count: 44100 Hz needs 44.1 frames in a millisecond and gets 46, 192000
// Hz needs 192 and gets 196.
constexpr RateFrames kPacketFrames[] = {{32000, 34}, {44100, 46},   {48000, 50},   {64000, 66},  {88200, 90},
                                        {96000, 98}, {128000, 132}, {176400, 180}, {192000, 196}};

// Matches exactly, without rounding to a neighbour. For a rate outside the table the result is 0,
// which offersRate takes as a refusal when the device image gives no formats.
ULONG packetFrames(ULONG rate) {
  for (const RateFrames& entry : kPacketFrames) {
    if (entry.rate == rate) {
      return entry.frames;
    }
  }
  return 0;
}

struct RateCode {
  ULONG rate;
  UCHAR code;
};
// Just these three rates have a code. At another rate, such as 96000, neither setSampleRate nor
// setRecorderRateAtStart sends the recorder request.
constexpr RateCode kRecorderCodes[] = {{32000, 194}, {44100, 193}, {48000, 192}};

// An attempt is a whole round of write, wait and read back; the tries are handed to each single
// device request within it. Five failed rounds therefore sleep at least 100 ms.
constexpr ULONG kRecorderAttempts = 5;
constexpr ULONG kRecorderTries = 5;
constexpr ULONG kRecorderSettleMs = 20;
constexpr USHORT kRecorderValue = 0xF0;
constexpr USHORT kRecorderIndex = 0x1F0;
constexpr UCHAR kRecorderWrite = 1;
constexpr UCHAR kRecorderRead = 0x81;
constexpr ULONG kClassRequestTries = 5;

// A continuous format takes every rate between its bounds, both included. Otherwise the rate must
// be listed, and the count is held to kMaxRates so that a larger rateCount cannot lead past the
// array.
bool formatOffers(const HWFormatDescription& format, ULONG rate) {
  if (format.continuous != 0) {
    return format.lowestRate <= rate && rate <= format.highestRate;
  }
  const ULONG count =
      format.rateCount < HWFormatDescription::kMaxRates ? format.rateCount : HWFormatDescription::kMaxRates;
  for (ULONG i = 0; i < count; ++i) {
    if (format.rates[i] == rate) {
      return true;
    }
  }
  return false;
}

}  // namespace

// One matching format in any configuration or interface is enough; the search is not limited to
// the configuration in use. Each count from the image is held to the size of its array before it
// bounds a loop.
bool VLDevice::offersRate(ULONG rate) const {
  if (rate == 0) {
    return false;
  }
  bool formatsSeen = false;
  if (mpDeviceImage != nullptr) {
    const ULONG configurations = std::min<ULONG>(mpDeviceImage->configurationCount, HWDeviceInfo::kMaxConfigurations);
    for (ULONG c = 0; c < configurations; ++c) {
      const HWConfigurationEntry& configuration = mpDeviceImage->configurations[c];
      const ULONG interfaces = std::min<ULONG>(configuration.interfaceCount, HWConfigurationEntry::kMaxInterfaces);
      for (ULONG i = 0; i < interfaces; ++i) {
        const HWInterfaceEntry& interface = configuration.interfaces[i];
        const ULONG formats = std::min<ULONG>(interface.formatCount, HWInterfaceEntry::kMaxFormats);
        for (ULONG f = 0; f < formats; ++f) {
          formatsSeen = true;
          if (formatOffers(interface.formats[f].format, rate)) {
            return true;
          }
        }
      }
    }
  }
  // The packet table decides only when there was no format to ask. Once one was seen, the device's
  // own rates count: with formats listing 44100 and 48000, a request for 96000 is refused although
  // the table has it.
  return !formatsSeen && packetFrames(rate) != 0;
}

// True also means that there was nothing to size: no pipe, no device link, or a pipe that takes
// full packets only. A device with a single isochronous direction thus does not fail setSampleRate
// for the missing one.
bool VLDevice::setPipeTransferSize(UsbEndpoint* pipe, ULONG rate) {
  if (pipe == nullptr || m_cKernelDevice == nullptr) {
    return true;
  }
  // Rate 0 stands for the stored rate. The rollback in setSampleRate and the sizing in
  // selectStreamingAlternateSettings both depend on this.
  if (rate == 0) {
    rate = m_cKernelDevice->deviceSettings().mChannels.mSampleRate;
  }
  if (pipe->maxPacketsOnly() != 0) {
    return true;
  }
  HWFormatEntry entry{};
  UsbInterface* alternate = pipe->parentInterface();
  if (alternate != nullptr) {
    alternate->describeAlternate(entry, identity(), 0);
  }
  // Bytes of one 1 ms packet: at 48000 Hz, with 3 bytes a sample and 2 channels, 50 * 3 * 2 = 300.
  ULONG size = packetFrames(rate) * bytesPerSampleFromBits(entry.format.resolution) * entry.format.channels;
  // The mask keeps the low 11 bits, since the higher bits of a USB maximum packet size field are
  // not part of the byte count. With a limit of 1024, a computed size of 4704 is cut to 1024.
  const ULONG packetSize = pipe->packetSize() & 0x7FF;
  if (size > packetSize) {
    size = packetSize;
  }
  return m_cKernelDevice->setPipeTransferSize(pipe, size);
}

// The order matters: the rate is checked, both pipes are sized, and only then is it stored and
// sent to the device. True tells that the pipes were sized and the rate stored; the results of the
// device requests do not enter into it.
bool VLDevice::setSampleRate(ULONG rate) {
  if (m_cKernelDevice == nullptr) {
    return false;
  }
  if (!offersRate(rate)) {
    Core::debugPrint("VLDevice::setSampleRate rate %u not offered\n", static_cast<unsigned>(rate));
    return false;
  }
  const bool inSized = setPipeTransferSize(mPipes.pipe(StreamPipe::isocIn), rate);
  const bool outSized = setPipeTransferSize(mPipes.pipe(StreamPipe::isocOut), rate);
  // One direction may already have the new size when the other fails. The stored rate is still the
  // old one here, so rate 0 sizes both pipes for it again.
  if (!inSized || !outSized) {
    setPipeTransferSize(mPipes.pipe(StreamPipe::isocIn), 0);
    setPipeTransferSize(mPipes.pipe(StreamPipe::isocOut), 0);
    return false;
  }
  // From here on, a sizing with rate 0 means the new rate, so no failure return may follow without
  // putting the old one back.
  m_cKernelDevice->deviceSettings().mChannels.mSampleRate = rate;
  for (const RateCode& entry : kRecorderCodes) {
    if (entry.rate == rate) {
      setRecorderSampleRate(entry.code);
    }
  }
  m_cKernelDevice->setSampleFrequency(mPipes.pipe(StreamPipe::isocIn), mPipes.pipe(StreamPipe::bulkIn), mPipes.pipe(StreamPipe::interruptIn), rate);
  m_cKernelDevice->setSampleFrequency(mPipes.pipe(StreamPipe::isocOut), mPipes.pipe(StreamPipe::bulkOut), mPipes.pipe(StreamPipe::interruptOut), rate);
  buildFramePattern(rate);
  return true;
}

// Sends the code of the stored rate. False covers an unlisted device, a rate without a code and a
// code the device did not confirm.
bool VLDevice::setRecorderRateAtStart() {
  if (!isListed(kRecorderRateCode, identity()) || m_cKernelDevice == nullptr) {
    return false;
  }
  const ULONG rate = m_cKernelDevice->deviceSettings().mChannels.mSampleRate;
  for (const RateCode& entry : kRecorderCodes) {
    if (entry.rate == rate) {
      return setRecorderSampleRate(entry.code);
    }
  }
  return false;
}

// Succeeds only when the device reads back the same code. An unlisted device is turned away at
// once, which lets setSampleRate call this without checking the list itself.
bool VLDevice::setRecorderSampleRate(UCHAR code) {
  if (!isListed(kRecorderRateCode, identity()) || m_cKernelDevice == nullptr) {
    return false;
  }
  for (ULONG attempt = 0; attempt < kRecorderAttempts; ++attempt) {
    UCHAR sent = code;
    ULONG length = sizeof(sent);
    const NTSTATUS written =
        m_cKernelDevice->deviceRequest(control::kHostToDevice, control::kVendor, control::kToDevice, kRecorderWrite,
                                       kRecorderValue, kRecorderIndex, &sent, length, false, kRecorderTries, false);
    // The wait comes before the status is looked at, so a failed write is also kept 20 ms apart
    // from the next attempt.
    threadSleep(kRecorderSettleMs);
    if (!NT_SUCCESS(written)) {
      continue;
    }
    // The device confirms by answering the code it took; each attempt sends the code asked for.
    UCHAR answer = 0;
    // Set anew for the read, because the check below compares it with the size of the answer.
    length = sizeof(answer);
    const NTSTATUS read =
        m_cKernelDevice->deviceRequest(control::kDeviceToHost, control::kVendor, control::kToDevice, kRecorderRead,
                                       kRecorderValue, 0, &answer, length, false, kRecorderTries, false);
    if (NT_SUCCESS(read) && length == sizeof(answer) && answer == code) {
      return true;
    }
  }
  Core::debugPrint("VLDevice::setRecorderSampleRate code %d not confirmed\n", static_cast<int>(code));
  return false;
}

void VLDevice::setRateByClassRequests() {
  if (!isListed(kClassRequestRate, identity()) || m_cKernelDevice == nullptr) {
    return;
  }
  if (mRateSelectors[0] == 2) {
    UCHAR input = 2;
    ULONG length = sizeof(input);
    m_cKernelDevice->deviceRequest(control::kHostToDevice, control::kClass, control::kToInterface, 1, 0, 0x0500, &input,
                                   length, false, kClassRequestTries, false);
  }
  const ULONG rate = m_cKernelDevice->deviceSettings().mChannels.mSampleRate;
  // Each direction gets two frequency requests in a row. At 48000 Hz the second carries 0 if the
  // second selector is 2, and otherwise 48000 once more.
  const ULONG second = mRateSelectors[1] == 2 ? 0 : rate;
  m_cKernelDevice->setSampleFrequency(mPipes.pipe(StreamPipe::isocIn), mPipes.pipe(StreamPipe::bulkIn), mPipes.pipe(StreamPipe::interruptIn), rate);
  m_cKernelDevice->setSampleFrequency(mPipes.pipe(StreamPipe::isocIn), mPipes.pipe(StreamPipe::bulkIn), mPipes.pipe(StreamPipe::interruptIn), second);
  m_cKernelDevice->setSampleFrequency(mPipes.pipe(StreamPipe::isocOut), mPipes.pipe(StreamPipe::bulkOut), mPipes.pipe(StreamPipe::interruptOut), rate);
  m_cKernelDevice->setSampleFrequency(mPipes.pipe(StreamPipe::isocOut), mPipes.pipe(StreamPipe::bulkOut), mPipes.pipe(StreamPipe::interruptOut), second);
}

// Counterpart of selectIdleAlternateSettings: the listed devices get the value 3 here and 0 there,
// through the same vendor request.
void VLDevice::selectStreamingAlternateSettings() {
  if (m_cKernelDevice == nullptr) {
    return;
  }
  m_cKernelDevice->selectAlternateSetting(true, inInterface(), mPipes.pipe(StreamPipe::isocIn));
  m_cKernelDevice->selectAlternateSetting(true, outInterface(), mPipes.pipe(StreamPipe::isocOut));
  // Sized after the selection, at the stored rate, because the size is worked out from the format
  // of the alternate setting the pipe belongs to.
  setPipeTransferSize(mPipes.pipe(StreamPipe::isocIn), 0);
  setPipeTransferSize(mPipes.pipe(StreamPipe::isocOut), 0);
  if (isListed(kAlternateQuirk, identity())) {
    UCHAR value = 3;
    deviceVendorOut(control::kToInterface, 1, 0, 6, &value, sizeof(value), kClassRequestTries, false);
  }
}

void VLDevice::selectIdleAlternateSettings() {
  if (m_cKernelDevice == nullptr) {
    return;
  }
  m_cKernelDevice->selectAlternateSetting(false, inInterface(), mPipes.pipe(StreamPipe::isocIn));
  m_cKernelDevice->selectAlternateSetting(false, outInterface(), mPipes.pipe(StreamPipe::isocOut));
  if (isListed(kAlternateQuirk, identity())) {
    UCHAR value = 0;
    deviceVendorOut(control::kToInterface, 1, 0, 6, &value, sizeof(value), kClassRequestTries, false);
  }
}

// Clients are notified by the outcome, not by the request: if validation brings the pair back to
// the values in force before, no notification goes out. The return value is 0 in every case.
ULONG VLDevice::onSetPerformanceData(const PerformanceMode& pair) {
  Core::debugPrint("VLDevice::onSetPerformanceData:%d / %d\n", static_cast<int>(pair.mUsbLen),
                   static_cast<int>(pair.mUsbNum));
  if (m_cKernelDevice == nullptr) {
    return 0;
  }
  PerformanceMode& stored = m_cKernelDevice->deviceSettings().mPerformance;
  // A copy, since stored refers to the live settings, which the setters and validateSettings
  // change.
  const PerformanceMode old = stored;
  stored.setUsbLen(pair.mUsbLen);
  stored.setUsbNum(pair.mUsbNum);
  m_cKernelDevice->validateSettings();
  if (stored.mUsbLen != old.mUsbLen || stored.mUsbNum != old.mUsbNum) {
    stcNotify(8, 0);
  }
  return 0;
}

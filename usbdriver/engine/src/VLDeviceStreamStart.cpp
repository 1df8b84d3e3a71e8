// The start of streaming: the device set up by its identity (rate requests, class requests, settle waits, the
// digital output's channel status), then the frame pattern and the resume.
#include <algorithm>
#include <cstdio>

#include "devices/StreamControlLists.h"
#include "engine/KernelDeviceLink.h"
#include "engine/UsbEndpoint.h"
#include "engine/UsbInterface.h"
#include "engine/VLDevice.h"
#include "frame/VendorOrClassRequest.h"
#include "nt/RtlRegistry.h"
#include "records/DeviceSettings.h"
#include "vncore/Threads.h"
#include "vncore/Trace.h"

namespace {

using namespace StreamControlLists;

// Takes a configured device to a running stream: startStreaming checks presence and stream state,
// sends the rate requests and then the class requests, and ends by building the frame pattern and
// resuming. The rate comes from the kernel device's settings, the sample sizes and wire channels
// from the two formats that prepareStreamingFormat initialises, so that method has to run first.
// mbFrequencySet outlives a start and decides whether the next one sends the rate again. The
// settings of sendStartClassRequests go out through sendClassSetCur, and a refused one does not
// stop the start.
constexpr UCHAR kSetCur = 0x01;
constexpr ULONG kClassRequestTries = 5;
constexpr ULONG kStartSettleMs = 300;
constexpr UCHAR kVolumeControl = 2;
constexpr UCHAR kMuteControl = 1;
constexpr UCHAR kAutomaticGainControl = 7;
constexpr UCHAR kLoudnessControl = 10;

// A DWORD of the service key's "Parameters" subkey, modulo 0x10000; fallback when missing or of another type.
ULONG readParameter(LPCWSTR serviceKeyPath, const WCHAR* name, ULONG fallback) {
  if (serviceKeyPath == nullptr) {
    return fallback;
  }
  constexpr std::size_t kPathCharacters = 300;
  constexpr WCHAR kSubkey[] = u"\\Parameters";
  WCHAR path[kPathCharacters];
  std::size_t length = 0;
  // The subkey takes 12 characters with its terminator, so a key path of up to 288 characters fits
  // and 288 + 12 fills the buffer exactly. A longer path ends the loop early and yields the
  // fallback instead of a truncated key.
  while (serviceKeyPath[length] != 0 && length + std::size(kSubkey) < kPathCharacters) {
    path[length] = serviceKeyPath[length];
    ++length;
  }
  if (serviceKeyPath[length] != 0) {
    return fallback;
  }
  std::copy(std::begin(kSubkey), std::end(kSubkey), path + length);
  ULONG value = fallback;
  // The second entry stays zeroed and ends the table.
  RTL_QUERY_REGISTRY_TABLE table[2] = {};
  // The direct flag has the data written straight into the ULONG behind EntryContext. The type
  // check refuses data that is not a DWORD, which might not fit there.
  table[0].Flags =
      RTL_QUERY_REGISTRY_DIRECT | RTL_QUERY_REGISTRY_TYPECHECK | (REG_DWORD << RTL_QUERY_REGISTRY_TYPECHECK_SHIFT);
  table[0].Name = const_cast<PWSTR>(name);
  table[0].EntryContext = &value;
  table[0].DefaultType = REG_DWORD;
  table[0].DefaultData = &fallback;
  table[0].DefaultLength = sizeof(fallback);
  if (!NT_SUCCESS(
          RtlQueryRegistryValues(RTL_REGISTRY_ABSOLUTE | RTL_REGISTRY_OPTIONAL, path, table, nullptr, nullptr))) {
    return fallback;
  }
  // Keeps the low 16 bits: a stored 0x12345 gives 0x2345.
  return value % 0x10000;
}

}  // namespace

void VLDevice::startStreaming() {
  Core::debugPrint("VLDevice::startStreaming\n");
  if (!isDevicePresent()) {
    Core::debugPrint("...device is not present\n");
    return;
  }
  // Set ahead of the return below, so it is refreshed even when the stream already runs or is
  // suspended.
  mStream.mbInterruptStreaming = isInterruptStreamingDevice();
  // A suspended stream is not started from here, which is why prepareStreamingFormat clears the
  // suspended mark before it calls this method.
  if (mStream.isStreamingStarted() != 0 || mStream.isSuspended() != 0) {
    return;
  }
  startDeviceRequests();
  sendStartClassRequests();
  if (isListed(kExtendedMeters, identity())) {
    holdLevelMetersOn();
  }
  if (isListed(kStartSettle, identity())) {
    threadSleep(kStartSettleMs);
  }
  // The digital output's channel status follows the rate the stream starts at.
  applyDigitalOutMode();
  // Built before the resume, so that the stream runs on a pattern made for the current rate and
  // formats.
  if (m_cKernelDevice != nullptr) {
    buildFramePattern(m_cKernelDevice->deviceSettings().mChannels.mSampleRate);
  }
  resumeStreaming();
}

void VLDevice::buildFramePattern(ULONG rate) {
  initFramePattern(rate, mInputFormat.mBytesPerSample, mInputFormat.mWireChannels, mOutputFormat.mBytesPerSample,
                   mOutputFormat.mWireChannels);
}

// The received packets that check the pattern cover the microframes of their endpoint's interval, as the
// requests are scheduled: those of the input pipe, else of the feedback pipe.
void VLDevice::applyFramePatternSpan() {
  const UsbEndpoint* reference = mPipes.pipe(StreamPipe::isocIn) != nullptr ? mPipes.pipe(StreamPipe::isocIn) : mPipes.pipe(StreamPipe::feedback);
  const ULONG perFrame = reference != nullptr ? isocPacketsPerFrame(reference) : kMicroframesPerFrame;
  // With 8 microframes per frame, a pipe with 8 packets per frame gives a span of 1 and one with 4
  // packets a span of 2. Without a reference pipe, at full speed or with a packet count of zero
  // the span is 1.
  mFramePattern.setInputSpan(mbHighSpeed != 0 && perFrame != 0 ? kMicroframesPerFrame / perFrame : 1);
}

// Sends the stored rate to the device unless mbFrequencySet says that an earlier start did so.
// Devices on the class request list get their requests at each start, ahead of that test.
void VLDevice::startDeviceRequests() {
  const DeviceIdentity device = identity();
  if (isListed(kClassRequestRate, device)) {
    setRateByClassRequests();
  }
  // Clearing the flag makes the part after the test below run again for these devices.
  if (isListed(kFrequencyAtEveryStart, device)) {
    mStream.mbFrequencySet = 0;
  }
  if (isListed(kVentiroStart, device)) {
    Core::debugPrint("*** VENDOR_SOLBERG,PROD_SOLBERG_VENTIRO_TRAMB60\n");
  }
  if (mStream.mbFrequencySet != 0 || m_cKernelDevice == nullptr) {
    return;
  }
  mStream.mbFrequencySet = 1;
  setPipeTransferSize(mPipes.pipe(StreamPipe::isocIn), 0);
  setPipeTransferSize(mPipes.pipe(StreamPipe::isocOut), 0);
  const ULONG rate = m_cKernelDevice->deviceSettings().mChannels.mSampleRate;
  // Other rates, such as 96000, leave the recorder's setting untouched.
  if (rate == 32000 || rate == 44100 || rate == 48000) {
    setRecorderSampleRate(rate == 32000 ? 194 : (rate == 44100 ? 193 : 192));
  }
  // The class requests replace the input side alone; the output frequency is set the same way for
  // both kinds of device.
  if (isListed(kClassRequestRate, device)) {
    setRateByClassRequests();
  } else {
    Core::debugPrint("*** SETFREQ IN :%d\n", static_cast<int>(rate));
    m_cKernelDevice->setSampleFrequency(mPipes.pipe(StreamPipe::isocIn), mPipes.pipe(StreamPipe::bulkIn), mPipes.pipe(StreamPipe::interruptIn), rate);
  }
  Core::debugPrint("*** SETFREQ OUT :%d\n", static_cast<int>(rate));
  m_cKernelDevice->setSampleFrequency(mPipes.pipe(StreamPipe::isocOut), mPipes.pipe(StreamPipe::bulkOut), mPipes.pipe(StreamPipe::interruptOut), rate);
}

// Sends the stored rate to both directions without reading or changing mbFrequencySet, so unlike
// startDeviceRequests it repeats the requests on each call.
void VLDevice::setStreamFrequencies() {
  if (m_cKernelDevice == nullptr) {
    return;
  }
  const ULONG rate = m_cKernelDevice->deviceSettings().mChannels.mSampleRate;
  m_cKernelDevice->setSampleFrequency(mPipes.pipe(StreamPipe::isocIn), mPipes.pipe(StreamPipe::bulkIn), mPipes.pipe(StreamPipe::interruptIn), rate);
  m_cKernelDevice->setSampleFrequency(mPipes.pipe(StreamPipe::isocOut), mPipes.pipe(StreamPipe::bulkOut), mPipes.pipe(StreamPipe::interruptOut), rate);
}

void VLDevice::sendStartClassRequests() {
  const DeviceIdentity device = identity();
  if (isListed(kNodrelSettings, device)) {
    sendNodrelSettings();
  }
  if (isListed(kUnitTwoReset, device)) {
    sendClassSetCur(2, 2, 0xFF, 4, 0);
  }
  if (isListed(kLoudnessOff, device)) {
    sendClassSetCur(9, kLoudnessControl, 0, 1, 0);
  }
  // Zero is 0 dB in the USB audio class, not silence.
  if (isListed(kVolumeZero, device)) {
    sendClassSetCur(9, kVolumeControl, 1, 4, 0);
    sendClassSetCur(9, kVolumeControl, 2, 4, 0);
  }
}

void VLDevice::sendNodrelSettings() {
  Core::debugPrint("Nodrel Settings\n");
  const ULONG boost = readParameter(mpServiceKeyPath, u"ADC_BOOST", 0);
  // Both bounds lie in the upper half of the 16-bit range: a stored 0 is raised to 0xE3A0 and
  // 0xFFFF is lowered to 0xFFF0.
  const ULONG left = std::clamp<ULONG>(readParameter(mpServiceKeyPath, u"VOLUME_OUT_L", 0xFFC0), 0xE3A0, 0xFFF0);
  const ULONG right = std::clamp<ULONG>(readParameter(mpServiceKeyPath, u"VOLUME_OUT_R", 0xFFC0), 0xE3A0, 0xFFF0);
  const ULONG monitor = std::min<ULONG>(readParameter(mpServiceKeyPath, u"VOLUME_MONITOR", 0x2280), 0x2FD0);
  const ULONG adc = std::min<ULONG>(readParameter(mpServiceKeyPath, u"VOLUME_ADC", 0), 0x17D0);
  Core::debugPrint("ADC_BOOST:%X VOLUME_OUT_L:0x%X VOLUME_OUT_R:0x%X VOLUME_ADC:0x%X VOLUME_MONITOR:0x%X\n",
                   static_cast<unsigned>(boost), static_cast<unsigned>(left), static_cast<unsigned>(right),
                   static_cast<unsigned>(adc), static_cast<unsigned>(monitor));
  // For each unit the volume goes out before the mute is cleared, so that it is not opened at its
  // former level.
  sendClassSetCur(9, kVolumeControl, 1, 2, left);
  sendClassSetCur(9, kVolumeControl, 2, 2, right);
  sendClassSetCur(9, kMuteControl, 0, 1, 0);
  sendClassSetCur(10, kVolumeControl, 0, 2, adc);
  sendClassSetCur(10, kMuteControl, 0, 1, 0);
  // One byte is sent, so just the low byte of the boost reaches the device.
  sendClassSetCur(10, kAutomaticGainControl, 0, 1, boost);
  sendClassSetCur(13, kVolumeControl, 0, 2, monitor);
  sendClassSetCur(13, kMuteControl, 0, 1, 0);
}

// Packs a setting into a class request to interface 0: selector and channel form the value word,
// the unit is the high byte of the index, and the data is little-endian. Unit 9, selector 2,
// channel 1 with two bytes of 0xFFC0 gives value 0x0201, index 0x0900 and data C0 FF. The status
// is dropped, so callers cannot tell whether the device accepted it.
void VLDevice::sendClassSetCur(UCHAR unit, UCHAR selector, UCHAR channel, ULONG bytes, ULONG value) {
  if (m_cKernelDevice == nullptr) {
    return;
  }
  UCHAR data[4] = {static_cast<UCHAR>(value), static_cast<UCHAR>(value >> 8), static_cast<UCHAR>(value >> 16),
                   static_cast<UCHAR>(value >> 24)};
  ULONG length = std::min<ULONG>(bytes, sizeof(data));
  m_cKernelDevice->deviceRequest(control::kHostToDevice, control::kClass, control::kToInterface, kSetCur,
                                 static_cast<USHORT>(selector << 8 | channel), static_cast<USHORT>(unit << 8), data,
                                 length, false, kClassRequestTries, false);
}

// Returns false both when there is no kernel device and when the request fails; a caller cannot
// tell the two apart.
bool VLDevice::deviceVendorOut(UCHAR recipient, UCHAR request, USHORT value, USHORT index, PVOID data, ULONG length,
                               ULONG tries, bool allowInFailure) {
  if (m_cKernelDevice == nullptr) {
    return false;
  }
  const NTSTATUS status = m_cKernelDevice->deviceRequest(control::kHostToDevice, control::kVendor, recipient, request,
                                                         value, index, data, length, false, tries, allowInFailure);
  return NT_SUCCESS(status);
}

// The wave filter's formats: intersection with a client's range, format checks and new streams.
#include <algorithm>
#include <cstddef>
#include <cstring>

#include "MMEWaveDescriptor.h"
#include "nt/DbgPrint.h"
#include "vncore/Trace.h"
#include "wdmaudio/MMEAdapter.h"
#include "wdmaudio/MMEDMAEmulator.h"
#include "wdmaudio/MMEWave.h"
#include "wdmaudio/MMEWaveStream.h"
#include "wdmaudio/ReqSync.h"

namespace {

// One bit per channel from bit 0, with the speaker layouts of 6 and 8 channels.
DWORD channelMask(ULONG channels) {
  // The default sets the lowest bits: 2 channels give 0x3 and 4 give 0xF. The shift is done in 64
  // bits, and 32 or more channels take the full mask. Both special masks keep one bit per channel:
  // 0x60F has six bits set and 0x63F eight.
  switch (channels) {
    case 6:
      return 0x60F;
    case 8:
      return 0x63F;
    default:
      return channels >= 32 ? 0xFFFFFFFFu : static_cast<DWORD>((std::uint64_t{1} << channels) - 1);
  }
}

NTSTATUS noMatch(const char* text) {
  // The text goes through "%s", so a percent sign in it is not read as a format.
  DbgPrint("%s", text);
  return STATUS_NO_MATCH;
}

NTSTATUS checkRange(PKSDATARANGE range, const char* size, const char* major, const char* sub) {
  // The size comes first because the caller later reads the range as a KSDATARANGE_AUDIO, whose
  // fields lie past the plain KSDATARANGE.
  if (range->FormatSize != sizeof(KSDATARANGE_AUDIO)) {
    return noMatch(size);
  }
  if (!IsEqualGUID(range->MajorFormat, KSDATAFORMAT_TYPE_AUDIO)) {
    return noMatch(major);
  }
  if (!IsEqualGUID(range->SubFormat, KSDATAFORMAT_SUBTYPE_PCM)) {
    return noMatch(sub);
  }
  return STATUS_SUCCESS;
}

// Integer PCM only: a plain PCM wave format, or an extensible one that is whole and names PCM as its sub-format.
bool isPcmWave(const KSDATAFORMAT& format, const WAVEFORMATEX& wave) {
  if (wave.wFormatTag == WAVE_FORMAT_PCM) {
    return true;
  }
  // This is the part of the extensible structure that follows WAVEFORMATEX, 22 bytes. Both cbSize
  // and the outer FormatSize must cover it before the sub-format is read.
  constexpr WORD kExtensibleBytes = sizeof(WAVEFORMATEXTENSIBLE) - sizeof(WAVEFORMATEX);
  if (wave.wFormatTag != WAVE_FORMAT_EXTENSIBLE || wave.cbSize < kExtensibleBytes ||
      format.FormatSize < sizeof(KSDATAFORMAT_WAVEFORMATEXTENSIBLE)) {
    return false;
  }
  GUID subFormat;
  std::memcpy(&subFormat,
              reinterpret_cast<const BYTE*>(&format) + sizeof(KSDATAFORMAT) + offsetof(WAVEFORMATEXTENSIBLE, SubFormat),
              sizeof(subFormat));
  return IsEqualGUID(subFormat, KSDATAFORMAT_SUBTYPE_PCM);
}

}  // namespace

// Finds the best format shared by the client's range and one of the filter's own. A client with 2
// channels, 16 to 24 bits and 44100 to 96000 Hz, against 8 channels, 16 to 24 bits and 48000 Hz,
// gets 2 channels, 24 bits and 48000 Hz. The caller's buffer is written only on success, while the
// needed length is reported earlier.
NTSTATUS MMEWave::DataRangeIntersection(ULONG pinId, PKSDATARANGE clientRange, PKSDATARANGE myRange, ULONG outputLength,
                                        PVOID resultantFormat, PULONG resultantFormatLength) {
  if (mpAdapter == nullptr) {
    DbgPrint("!mMMEAdapter\n");
    return STATUS_INVALID_DEVICE_STATE;
  }
  if (resultantFormatLength == nullptr) {
    DbgPrint("...!ResultantFormatLength\n");
    return STATUS_INVALID_PARAMETER;
  }
  if (clientRange == nullptr) {
    DbgPrint("MMEWave::DataRangeIntersection !pClientDataRange\n");
    return STATUS_INVALID_PARAMETER;
  }
  NTSTATUS status = checkRange(
      clientRange, "MMEWave::DataRangeIntersection pClientDataRange->FormatSize != sizeof(KSDATARANGE_AUDIO)\n",
      "MMEWave::DataRangeIntersection !IsEqualGUIDAligned(pClientDataRange->MajorFormat, KSDATAFORMAT_TYPE_AUDIO )\n",
      "MMEWave::DataRangeIntersection !IsEqualGUIDAligned(pClientDataRange->SubFormat, KSDATAFORMAT_SUBTYPE_PCM )\n");
  if (!NT_SUCCESS(status)) {
    return status;
  }
  if (myRange == nullptr) {
    DbgPrint("MMEWave::DataRangeIntersection !pMyDataRange\n");
    return STATUS_INVALID_PARAMETER;
  }
  status = checkRange(
      myRange, "MMEWave::DataRangeIntersection pMyDataRange->FormatSize != sizeof(KSDATARANGE_AUDIO)\n",
      "MMEWave::DataRangeIntersection !IsEqualGUIDAligned(pMyDataRange->MajorFormat, KSDATAFORMAT_TYPE_AUDIO )\n",
      "MMEWave::DataRangeIntersection !IsEqualGUIDAligned(pMyDataRange->SubFormat, KSDATAFORMAT_SUBTYPE_PCM )\n");
  if (!NT_SUCCESS(status)) {
    return status;
  }
  // Makes sure the pins' range counts exist even if GetDescription has not run. A pin without
  // ranges cannot match anything.
  createDescriptor();
  if (mpDescriptor == nullptr || pinId >= kPins || mpDescriptor->pins[pinId].KsPinDescriptor.DataRangesCount == 0) {
    return noMatch("MMEWave::DataRangeIntersection !pPinDescriptor\n");
  }
  *resultantFormatLength = kResultBytes;
  // A zero length is a size query: the caller reads the required size and calls again. A buffer
  // that is merely too short gets a different status.
  if (outputLength == 0) {
    return STATUS_BUFFER_OVERFLOW;
  }
  if (outputLength < kResultBytes) {
    DbgPrint("...OutputBufferLength < sizeRequired\n");
    return STATUS_BUFFER_TOO_SMALL;
  }
  if (resultantFormat == nullptr) {
    DbgPrint("...!ResultantFormatPtr\n");
    return STATUS_INVALID_PARAMETER;
  }
  const auto& client = *reinterpret_cast<const KSDATARANGE_AUDIO*>(clientRange);
  const auto& mine = *reinterpret_cast<const KSDATARANGE_AUDIO*>(myRange);
  if (client.MaximumChannels < 2) {
    return STATUS_NO_MATCH;
  }
  // Upper limits take the smaller value and lower limits the larger, so a minimum above its
  // maximum means the ranges do not overlap. A client that asks for a huge channel count is cut to
  // the filter's own maximum.
  const ULONG channels = std::min(client.MaximumChannels, mine.MaximumChannels);
  const ULONG minBits = std::max(client.MinimumBitsPerSample, mine.MinimumBitsPerSample);
  const ULONG maxBits = std::min(client.MaximumBitsPerSample, mine.MaximumBitsPerSample);
  const ULONG minRate = std::max(client.MinimumSampleFrequency, mine.MinimumSampleFrequency);
  const ULONG maxRate = std::min(client.MaximumSampleFrequency, mine.MaximumSampleFrequency);
  if (channels < 2) {
    return noMatch("...cDataRangeIntersection.MaximumChannels < 2\n");
  }
  if (minBits > maxBits) {
    return noMatch("...cDataRangeIntersection.MinimumBitsPerSample > cDataRangeIntersection.MaximumBitsPerSample\n");
  }
  if (minRate > maxRate) {
    return noMatch(
        "...cDataRangeIntersection.MinimumSampleFrequency > cDataRangeIntersection.MaximumSampleFrequency\n");
  }
  const std::uint32_t locked = mpAdapter->getLockedRate();
  if (locked != 0 && locked != minRate) {
    return STATUS_NO_MATCH;
  }
  KSDATAFORMAT_WAVEFORMATEXTENSIBLE result{};
  result.DataFormat = KSDATAFORMAT{
      kResultBytes, 0, 0, 0, KSDATAFORMAT_TYPE_AUDIO, KSDATAFORMAT_SUBTYPE_PCM, KSDATAFORMAT_SPECIFIER_WAVEFORMATEX};
  WAVEFORMATEXTENSIBLE& wave = result.WaveFormatExt;
  wave.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
  wave.Format.nChannels = static_cast<WORD>(channels);
  wave.Format.nSamplesPerSec = maxRate;
  wave.Format.wBitsPerSample = static_cast<WORD>(maxBits);
  // Frames are packed without padding: 2 channels of 24 bits make 2 * 24 / 8 = 6 bytes, and at
  // 48000 Hz that is 288000 bytes a second.
  wave.Format.nBlockAlign = static_cast<WORD>(channels * maxBits / 8);
  wave.Format.nAvgBytesPerSec = wave.Format.nBlockAlign * maxRate;
  wave.Format.cbSize = sizeof(WAVEFORMATEXTENSIBLE) - sizeof(WAVEFORMATEX);
  wave.Samples.wValidBitsPerSample = static_cast<WORD>(maxBits);
  wave.dwChannelMask = channelMask(channels);
  wave.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
  std::memcpy(resultantFormat, &result, sizeof(result));
  return STATUS_SUCCESS;
}

// Decides whether a stream format is acceptable for one direction, from the outside in: size,
// format identifiers, wave header, locked rate, then the range list. matched may be null and is
// written only on success.
NTSTATUS MMEWave::checkFormat(const KSDATAFORMAT* format, bool capture, KSDATARANGE_AUDIO* matched) {
  // Nothing past the KSDATAFORMAT may be read until this size check has passed.
  if (format == nullptr || format->FormatSize < kKsWaveFormatExBytes) {
    return STATUS_NOT_SUPPORTED;
  }
  if (!IsEqualGUID(format->MajorFormat, KSDATAFORMAT_TYPE_AUDIO) ||
      !IsEqualGUID(format->Specifier, KSDATAFORMAT_SPECIFIER_WAVEFORMATEX) ||
      !IsEqualGUID(format->SubFormat, KSDATAFORMAT_SUBTYPE_PCM)) {
    return STATUS_NOT_SUPPORTED;
  }
  WAVEFORMATEX wave;
  // Copied into a local so that the header, which follows the KSDATAFORMAT directly, needs no
  // particular alignment.
  std::memcpy(&wave, reinterpret_cast<const BYTE*>(format) + sizeof(KSDATAFORMAT), sizeof(wave));
  // A zero rate or block size would describe a stream with no duration or no frames, so neither
  // gets as far as the range search.
  if (!isPcmWave(*format, wave) || wave.nSamplesPerSec == 0 || wave.nBlockAlign == 0) {
    return STATUS_NOT_SUPPORTED;
  }
  createDescriptor();
  const DataRangeList* list = findDataRanges(capture);
  if (list == nullptr) {
    return STATUS_NOT_SUPPORTED;
  }
  // Zero means no rate is locked. Otherwise only that exact rate passes, even if the ranges
  // include others.
  const std::uint32_t locked = mpAdapter != nullptr ? mpAdapter->getLockedRate() : 0;
  if (locked != 0 && locked != wave.nSamplesPerSec) {
    return STATUS_NOT_SUPPORTED;
  }
  KSDATARANGE_AUDIO found{};
  // The second search runs only if the first finds nothing, so a match with the flag false takes
  // precedence.
  if (!list->matchFormat(wave, false, &found) && !list->matchFormat(wave, true, &found)) {
    return STATUS_NOT_SUPPORTED;
  }
  if (matched != nullptr) {
    *matched = found;
  }
  return STATUS_SUCCESS;
}

// Turns a matched format into an adapter configuration: word 0 is the rate, word 1 the capture
// channels and word 2 the render channels. The other direction's channel word is carried over from
// the current configuration. apply is passed on to setConfig.
NTSTATUS MMEWave::validateFormat(MMEWaveStream* stream, const WAVEFORMATEX& format, const KSDATARANGE_AUDIO* matched,
                                 bool apply) {
  if (matched == nullptr) {
    return STATUS_INVALID_PARAMETER;
  }
  if (stream == nullptr || mpAdapter == nullptr || !mpAdapter->reloadConfig()) {
    return STATUS_INVALID_DEVICE_STATE;
  }
  std::uint32_t config[MMEAdapter::kConfigWords];
  mpAdapter->getConfig(config);
  // Both directions share one rate. If render is open at 48000 Hz, a capture format of 44100 Hz is
  // refused; with no stream in the other direction, the rate may change.
  if ((mpCaptureStream != nullptr || mpRenderStream != nullptr) && format.nSamplesPerSec != config[0]) {
    MMEWaveStream* other = stream->isCapture() ? mpRenderStream : mpCaptureStream;
    if (other != nullptr) {
      return STATUS_INVALID_PARAMETER;
    }
  }
  config[0] = format.nSamplesPerSec;
  if (matched->MaximumChannels < format.nChannels) {
    return STATUS_INVALID_PARAMETER;
  }
  // The range's channel maximum is configured, not the format's own count: a stereo format matched
  // to an 8-channel range sets 8.
  config[stream->isCapture() ? 1 : 2] = matched->MaximumChannels;
  return mpAdapter->setConfig(config, apply) ? STATUS_SUCCESS : STATUS_INVALID_DEVICE_STATE;
}

// Opens the single stream allowed per direction and returns it with its DMA channel and service
// group. The three output pointers are written only on success, each with a reference that the
// caller must release.
NTSTATUS MMEWave::NewStream(PMINIPORTWAVECYCLICSTREAM* stream, PUNKNOWN, POOL_TYPE, ULONG pin, BOOLEAN capture,
                            PKSDATAFORMAT format, PDMACHANNEL* channel, PSERVICEGROUP* serviceGroup) {
  if (stream == nullptr || format == nullptr || channel == nullptr || serviceGroup == nullptr) {
    return STATUS_INVALID_PARAMETER;
  }
  std::uint32_t device[MMEAdapter::kConfigWords];
  if (mpAdapter == nullptr || !mpAdapter->getDeviceConfig(device)) {
    return STATUS_INVALID_DEVICE_STATE;
  }
  // No channels in this direction means the device cannot serve it at all.
  if (device[capture ? 1 : 2] == 0) {
    return STATUS_NOT_SUPPORTED;
  }
  MMEDMAEmulator* emulator = capture ? mpAdapter->getCaptureEmulator() : mpAdapter->getRenderEmulator();
  // A reference to the member itself, so the assignment further down fills the slot for this
  // direction.
  MMEWaveStream*& slot = capture ? mpCaptureStream : mpRenderStream;
  // The format is checked whole (size first, locked rate included) before any of its fields is used.
  if (slot != nullptr || emulator == nullptr || !NT_SUCCESS(checkFormat(format, capture != FALSE, nullptr))) {
    return STATUS_INVALID_DEVICE_REQUEST;
  }
  MMEWaveStream* created = MMEWaveStream::create(mpReqSync, emulator, capture != FALSE);
  if (created == nullptr) {
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  std::uint32_t offset = 0;
  // Each stereo pair starts two channels after the one before: sub-device 1 gives offset 0 and
  // sub-device 3 gives 4. An id of 0 also gives 0, which avoids a wrap below zero. Other adapter
  // types, and a pin of all ones, start at channel 0.
  if (pin != 0xFFFFFFFF && mpAdapter->getType() == MmeAdapterType_StereoPair) {
    const std::uint32_t id = mpAdapter->getSubDeviceID();
    offset = id >= 1 ? 2 * id - 2 : 0;
  }
  Core::debugPrint("new MMEWaveStream subdeviceid:%d type:%d channelOffset:%d\n",
                   static_cast<int>(mpAdapter->getSubDeviceID()), static_cast<int>(mpAdapter->getType()),
                   static_cast<int>(offset));
  // The new stream binds the direction's emulator, which the period exchange reads: under ReqSync as well.
  NTSTATUS status;
  {
    ReqSyncLock lock(mpReqSync);
    status = created->init(this, offset, format);
  }
  if (NT_SUCCESS(status)) {
    // One reference is for the slot, which releaseStream later gives up, and the next is for the
    // caller.
    created->AddRef();
    slot = created;
    created->AddRef();
    *stream = created;
    emulator->AddRef();
    *channel = emulator;
    mpServiceGroup->AddRef();
    *serviceGroup = mpServiceGroup;
  }
  // Drops the reference held since creation. After success the slot and the caller keep the stream
  // alive; after a failed init nothing else was added for them, so the outputs and the slot stay
  // untouched.
  created->releaseWaveReference();
  return status;
}

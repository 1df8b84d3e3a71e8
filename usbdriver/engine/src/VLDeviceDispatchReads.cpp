// The property requests that read: settings, the channel-configuration table, texts, identity, routing, and the
// status block.
#include <algorithm>
#include <cstring>

#include "devices/DeviceCapabilities.h"
#include "engine/KernelDeviceLink.h"
#include "engine/VLDevice.h"
#include "frame/VlIoctlCodes.h"
#include "records/DeviceSettings.h"
#include "records/DispatchRecord.h"

namespace {

// The payload := text, zero-terminated and zero-padded; at most the payload less its terminator.
void answerText(DispatchRecord& record, const char* text, std::size_t capacity) {
  // Clearing the whole payload first supplies the terminator and removes the request's own bytes,
  // so no input is echoed behind the text.
  std::memset(record.mPayload, 0, sizeof record.mPayload);
  // Two limits meet here: capacity keeps strnlen inside a source array that has no terminator, and
  // the payload less one byte keeps the final zero in place.
  const std::size_t length = strnlen(text, std::min(capacity, sizeof record.mPayload - 1));
  std::memcpy(record.mPayload, text, length);
}

// Fills five consecutive words from first on: the rate, then channels and resolution of the input,
// then of the output. Code 7 answers in the same order.
void answerFormat(DispatchRecord& record, std::size_t first, const ChannelSettings& channels) {
  record.setWord(first, channels.mSampleRate);
  record.setWord(first + 1, channels.mInChannels);
  record.setWord(first + 2, channels.mInResolution);
  record.setWord(first + 3, channels.mOutChannels);
  record.setWord(first + 4, channels.mOutResolution);
}

constexpr std::size_t kFirmwareTextStart = 4;
// Room that code 22 clears before it copies at most 11 characters, so zero bytes follow the text.
// The payload beyond these 16 bytes keeps what the request brought.
constexpr std::size_t kFirmwareTextBytes = 16;
// Payload bytes 0 to 31 hold the name, so word 9, which starts at byte 32, is the first one after
// it. Code 50 sets that word to zero, which ends a name that uses all 32 bytes.
constexpr std::size_t kSpanholtNameBytes = 32;

}  // namespace

// The answer overwrites the request in the same record, so a case that takes an argument must read
// it before it sets that word. An unknown code is refused with the record unchanged.
NTSTATUS VLDevice::dispatchRead(DispatchRecord& record, DeviceSettings& settings) {
  const ModeSettings& mode = settings.mMode;
  switch (record.mCode) {
    case 0:
      return STATUS_SUCCESS;
    case 2:
      record.setWord(1, mode.mDigitalOutSelector);
      return STATUS_SUCCESS;
    case 4:
      record.mPayload[0] = mCpldByte;
      return STATUS_SUCCESS;
    case 6:
      record.setWord(1, mChannelConfigurationCount);
      return STATUS_SUCCESS;
    case 7: {
      const ChannelConfiguration* entry = channelConfigurationAt(record.word(1));
      // Word 1 is still the index here and becomes the rate below, so both tests must come before
      // the first setWord.
      if (entry == nullptr || record.word(1) >= kMaxChannelConfigurations) {
        return STATUS_INVALID_PARAMETER;
      }
      record.setWord(1, entry->mRate);
      record.setWord(2, entry->mInChannels);
      record.setWord(3, entry->mInResolution);
      record.setWord(4, entry->mOutChannels);
      record.setWord(5, entry->mOutResolution);
      return STATUS_SUCCESS;
    }
    case 8:
      answerFormat(record, 1, settings.mChannels);
      return STATUS_SUCCESS;
    case 10:
      record.setWord(1, settings.mPerformance.mUsbLen);
      record.setWord(2, settings.mPerformance.mUsbNum);
      return STATUS_SUCCESS;
    case 12: {
      UCHAR flag = 0;
      if (!m_cKernelDevice->capabilities().panelFlag(record.word(1), flag)) {
        return STATUS_INVALID_PARAMETER;
      }
      record.setWord(1, flag);
      return STATUS_SUCCESS;
    }
    case 13:
      record.setWord(1, mode.mClockSource);
      return STATUS_SUCCESS;
    case 15:
      // Word 1 tells whether a rate is forced and word 2 gives the rate that counts: a forced
      // 48000 answers 2 and 48000, while no forced rate and a setting of 44100 answers 1 and
      // 44100.
      record.setWord(1, mode.mForcedRate != 0 ? 2 : 1);
      record.setWord(2, mode.mForcedRate != 0 ? mode.mForcedRate : settings.mChannels.mSampleRate);
      return STATUS_SUCCESS;
    case 16:
      answerText(record, mManufacturerText, sizeof mManufacturerText);
      return STATUS_SUCCESS;
    case 17:
      answerText(record, mProductText, sizeof mProductText);
      return STATUS_SUCCESS;
    case 18:
      record.setWord(1, mbHighSpeed != 0 ? 1 : 0);
      return STATUS_SUCCESS;
    case 19:
      std::memcpy(record.mPayload, &mDeviceDescriptor, sizeof mDeviceDescriptor);
      return STATUS_SUCCESS;
    case 20:
      record.setWord(1, kDriverVersionWord);
      return STATUS_SUCCESS;
    case 21:
      record.setWord(1, mFirmwareVersion);
      return STATUS_SUCCESS;
    case 22: {
      // From the text's fifth byte: at most the 11 characters left before its last byte, terminated.
      std::memset(record.mPayload, 0, kFirmwareTextBytes);
      const char* text = mFirmwareText + kFirmwareTextStart;
      std::memcpy(record.mPayload, text, strnlen(text, sizeof mFirmwareText - kFirmwareTextStart - 1));
      return STATUS_SUCCESS;
    }
    case 23:
      record.setWord(1, mode.mUsb1Mode);
      return STATUS_SUCCESS;
    case 25:
      record.setWord(1, mode.mDigitalOutMode);
      return STATUS_SUCCESS;
    case 32:
      return readStatusPacketNone(record);
    case 33: {
      const ChannelRoute& route = record.word(1) != 0 ? mInputRoute : mOutputRoute;
      // The mask keeps the index below kMaxChannels whatever number word 2 brings, so a channel
      // number that is too large is folded back into the map, not refused.
      record.setWord(3, route.mMap[record.word(2) & (ChannelRoute::kMaxChannels - 1)]);
      return STATUS_SUCCESS;
    }
    case 37:
      answerText(record, mSerialNumberText, sizeof mSerialNumberText);
      return STATUS_SUCCESS;
    case 41:
      // Two values share one word: mTq49kWValue 0x0102 and mTq49kWIndex 0x0003 give 0x00030102.
      record.setWord(1, static_cast<ULONG>(mode.mTq49kWValue) | static_cast<ULONG>(mode.mTq49kWIndex) << 16);
      return STATUS_SUCCESS;
    case 45:
      std::memcpy(record.mPayload, mSpanholtDeviceId, sizeof mSpanholtDeviceId);
      return STATUS_SUCCESS;
    case 48:
      record.setWord(1, settings.mBufferSize.mDefBufferSize);
      record.setWord(2, settings.mBufferSize.mDefBufferSizeForce);
      return STATUS_SUCCESS;
    case 50:
      std::memcpy(record.mPayload, mSpanholtDeviceName, kSpanholtNameBytes);
      record.setWord(9, 0);
      return STATUS_SUCCESS;
    case 52:
      // The settings store is ready from its construction on.
      record.setWord(1, 1);
      return STATUS_SUCCESS;
    case 53:
      // The conditional binds more loosely than the or, so either interrupt pipe alone is enough
      // for a 1.
      record.setWord(1, mPipes.pipe(StreamPipe::interruptIn) != nullptr || mPipes.pipe(StreamPipe::interruptOut) != nullptr ? 1 : 0);
      return STATUS_SUCCESS;
    case 54:
      record.setWord(1, isZelm2xDevice() ? 1 : 0);
      return STATUS_SUCCESS;
    case 55:
      record.setWord(1, getStreamingMode());
      return STATUS_SUCCESS;
    default:
      return STATUS_INVALID_PARAMETER;
  }
}

void VLDevice::readDeviceSettings(DeviceSettings& destination) {
  if (m_cKernelDevice == nullptr) {
    // Without a kernel device there are no stored settings to copy, so the caller gets initialised
    // ones.
    destination.init();
    return;
  }
  DeviceSettings& settings = m_cKernelDevice->deviceSettings();
  if (settings.mMode.mForcedRate != 0) {
    // The forced rate is written into the link's own settings and not just into the copy, so the
    // sample rate held there before is gone even when the force is lifted later.
    settings.mChannels.mSampleRate = settings.mMode.mForcedRate;
  }
  destination = settings;
}

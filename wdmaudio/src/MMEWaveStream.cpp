/*
 * Implements one wave stream, render or capture, between the port's calls and the DMA emulator.
 * init binds the stream to its wave and saves the format; SetFormat and the change to KSSTATE_RUN
 * both go through applyFormat, which validates with the wave and then sets up the emulator.
 * SetFormat, SetState and the teardown in Release take the ReqSync passed to the constructor,
 * while applyFormat and runStream rely on their caller for it. Whichever stream starts also looks
 * at its opposite direction, since both hang on the same wave.
 */
#include "wdmaudio/MMEWaveStream.h"

#include <algorithm>
#include <cstring>

#include "nt/DbgPrint.h"
#include "wdmaudio/MMEAdapter.h"
#include "wdmaudio/MMEDMAEmulator.h"
#include "wdmaudio/MMEWave.h"
#include "wdmaudio/ReqSync.h"

namespace {

constexpr std::uint32_t kDefaultRate = 44100;

// The block must hold a WAVEFORMATEX directly behind the KSDATAFORMAT header. It is copied out
// rather than cast, so the source needs no particular alignment.
WAVEFORMATEX waveOf(const KSDATAFORMAT* format) {
  WAVEFORMATEX wave;
  std::memcpy(&wave, reinterpret_cast<const BYTE*>(format) + sizeof(KSDATAFORMAT), sizeof(wave));
  return wave;
}

}  // namespace

MMEWaveStream* MMEWaveStream::create(ReqSync* sync, MMEDMAEmulator* emulator, bool capture) {
  auto* stream = new MMEWaveStream(sync, emulator, capture);
  if (stream != nullptr) {
    stream->AddRef();
  }
  return stream;
}

MMEWaveStream::MMEWaveStream(ReqSync* sync, MMEDMAEmulator* emulator, bool capture)
    : mpReqSync(sync), mCapture(capture), mpEmulator(emulator) {
  if (mpEmulator != nullptr) {
    mpEmulator->AddRef();
  }
  std::memset(mSavedFormat, 0, sizeof(mSavedFormat));
}

MMEWaveStream::~MMEWaveStream() {
  releaseAll();
}

HRESULT MMEWaveStream::QueryInterface(REFIID riid, void** object) {
  if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, IID_IMiniportWaveCyclicStream)) {
    *object = static_cast<IMiniportWaveCyclicStream*>(this);
    AddRef();
    return STATUS_SUCCESS;
  }
  *object = nullptr;
  return STATUS_INVALID_PARAMETER;
}

// When one reference is left, the stream gives up its emulator and wave itself and then has the
// wave let go of it through releaseStream. With no wave there is nothing to undo, and the plain
// count is returned.
ULONG MMEWaveStream::Release() {
  const ULONG left = decrementAndDelete();
  if (left != 1) {
    return left;
  }
  MMEWave* wave = mpWave;
  if (wave == nullptr) {
    return left;
  }
  // releaseAll drops the stream's own reference and clears mpWave, so this extra one keeps the
  // wave alive until releaseStream has returned.
  wave->AddRef();
  {
    ReqSyncLock lock(mpReqSync);
    releaseAll();
  }
  // Called after the lock scope has closed. No member is touched from here on, and the result is a
  // literal 1 instead of a fresh read of the count.
  wave->releaseStream(this);
  wave->Release();
  return 1;
}

// Can run twice, from Release and again from the destructor: each pointer is cleared once its
// reference is dropped, so the second pass does nothing.
void MMEWaveStream::releaseAll() {
  if (mpEmulator != nullptr) {
    mpEmulator->initStream(nullptr, 0, 0, 0);
    mpEmulator->clearBuffer();
    mpEmulator->Release();
    mpEmulator = nullptr;
  }
  if (mpWave != nullptr) {
    mpWave->setStreamRunning(this, false);
    mpWave->Release();
    mpWave = nullptr;
  }
}

void MMEWaveStream::saveFormat(PKSDATAFORMAT format) {
  std::memcpy(mSavedFormat, format, std::min<ULONG>(format->FormatSize, kMaxFormatBytes));
}

// The checks come before any reference is taken, so a refused init leaves the stream unbound. The
// wave reference taken here is dropped in releaseAll.
NTSTATUS MMEWaveStream::init(MMEWave* wave, std::uint32_t channelOffset, PKSDATAFORMAT format) {
  if (format == nullptr || format->FormatSize > kMaxFormatBytes) {
    return STATUS_INVALID_PARAMETER;
  }
  const NTSTATUS status = wave->checkFormat(format, mCapture, nullptr);
  if (!NT_SUCCESS(status)) {
    return status;
  }
  if (mpEmulator == nullptr) {
    return STATUS_INVALID_DEVICE_STATE;
  }
  wave->AddRef();
  mpWave = wave;
  mChannelOffset = channelOffset;
  // State and channel offset are set before applyFormat, which refuses a running stream and hands
  // the offset to the emulator.
  mState = KSSTATE_STOP;
  mpEmulator->clearBuffer();
  mbSetFormatCalled = false;
  saveFormat(format);
  applyFormat(format, false);
  return STATUS_SUCCESS;
}

// Changes the format of a stream that is not running. The format is saved only once the wave
// accepts it, so a refusal leaves the earlier one for the next run.
NTSTATUS MMEWaveStream::applyFormat(PKSDATAFORMAT format, bool apply) {
  if (mState == KSSTATE_RUN) {
    return STATUS_INVALID_DEVICE_REQUEST;
  }
  if (mpWave == nullptr || mpEmulator == nullptr) {
    return STATUS_INVALID_DEVICE_STATE;
  }
  KSDATARANGE_AUDIO matched{};
  NTSTATUS status = mpWave->checkFormat(format, mCapture, &matched);
  if (!NT_SUCCESS(status)) {
    return status;
  }
  const WAVEFORMATEX wave = waveOf(format);
  mSampleSize = wave.nBlockAlign;
  status = mpWave->validateFormat(this, wave, &matched, apply);
  if (NT_SUCCESS(status)) {
    mpEmulator->initStream(this, wave.nChannels, wave.wBitsPerSample, mChannelOffset);
    // A refused format still reaches the emulator if its layout differs: with the emulator at 2
    // channels and 16 bits, a refused 2 by 24 sets it up again, a refused 2 by 16 does not. The
    // caller gets the failure either way.
    saveFormat(format);
  } else if (mpEmulator->wdmChannels() != wave.nChannels || mpEmulator->bitsPerSample() != wave.wBitsPerSample) {
    mpEmulator->initStream(this, wave.nChannels, wave.wBitsPerSample, mChannelOffset);
  }
  return status;
}

NTSTATUS MMEWaveStream::SetFormat(PKSDATAFORMAT format) {
  if (format == nullptr || format->FormatSize > kMaxFormatBytes) {
    return STATUS_INVALID_PARAMETER;
  }
  ReqSyncLock lock(mpReqSync);
  return applyFormat(format, true);
}

// Needs the ReqSync held and mpWave set, both of which SetState sees to. SetFormat does not touch
// mbSetFormatCalled, so the first run after init applies the saved format even if SetFormat came
// before.
NTSTATUS MMEWaveStream::runStream() {
  DbgPrint(mCapture ? "START STREAM : Capture\n" : "START STREAM : Render\n");
  MMEWaveStream* other = mCapture ? mpWave->renderStream() : mpWave->captureStream();
  if (other != nullptr && other->mState == KSSTATE_STOP) {
    DbgPrint("START STREAM : other stream is not running -> allow change but mark other for reconfig\n");
    // Clearing the flag makes the stopped stream apply its saved format again on its own next run,
    // because this start may change what the two share.
    other->mbSetFormatCalled = false;
  } else if (other != nullptr) {
    DbgPrint("START STREAM : check other stream frequency\n");
  }
  NTSTATUS status = STATUS_SUCCESS;
  if (!mbSetFormatCalled) {
    DbgPrint("!mbSetFormatCalled\n");
    // SetFormat's work, under the ReqSync that SetState already holds.
    status = applyFormat(reinterpret_cast<PKSDATAFORMAT>(mSavedFormat), true);
    DbgPrint("SetFormat returned %08X\n", static_cast<unsigned>(status));
  }
  if (NT_SUCCESS(status)) {
    mbSetFormatCalled = true;
    mpWave->setStreamRunning(this, true);
  }
  return status;
}

NTSTATUS MMEWaveStream::SetState(KSSTATE state) {
  ReqSyncLock lock(mpReqSync);
  if (state == mState) {
    return STATUS_SUCCESS;
  }
  if (mpWave == nullptr) {
    return STATUS_INVALID_DEVICE_STATE;
  }
  NTSTATUS status = STATUS_SUCCESS;
  switch (state) {
    case KSSTATE_STOP:
      DbgPrint("KSSTATE_STOP render:%p capture:%p\n", static_cast<void*>(mpWave->renderStream()),
               static_cast<void*>(mpWave->captureStream()));
      mpWave->setStreamRunning(this, false);
      break;
    case KSSTATE_ACQUIRE:
    case KSSTATE_PAUSE:
      mpWave->setStreamRunning(this, false);
      // The emulator is stopped only when leaving KSSTATE_RUN; going from KSSTATE_ACQUIRE to
      // KSSTATE_PAUSE leaves it alone.
      if (mState == KSSTATE_RUN && mpEmulator != nullptr) {
        mpEmulator->Stop();
      }
      break;
    case KSSTATE_RUN:
      status = runStream();
      break;
    default:
      break;
  }
  // mState moves only after success. During runStream it therefore still holds the old state,
  // which lets applyFormat through, and a failed start can be tried again.
  if (NT_SUCCESS(status)) {
    mState = state;
  }
  return status;
}

ULONG MMEWaveStream::SetNotificationFreq(ULONG interval, PULONG framingSize) {
  DbgPrint("MMEWaveStream::SetNotificationFreq interval:%d framingsize:%d m_uSampleSize:%d\n",
           static_cast<int>(interval), framingSize != nullptr ? static_cast<int>(*framingSize) : 0,
           static_cast<int>(mSampleSize));
  interval = std::clamp<ULONG>(interval, 1, 100);
  MMEAdapter* adapter = mpWave != nullptr ? mpWave->getAdapter() : nullptr;
  std::uint32_t frequency = adapter != nullptr ? adapter->getConfigRate() : 0;
  if (frequency == 0) {
    frequency = kDefaultRate;
  }
  ULONG framing = interval * frequency / 1000;
  DbgPrint("...iFrequency:%d mNotificationInterval:%d framingsize:%d\n", static_cast<int>(frequency),
           static_cast<int>(interval), static_cast<int>(framing));
  if (adapter != nullptr) {
    // With an adapter, its block size decides and the requested interval is overridden. A block of
    // 256 frames at 44100 Hz gives 256 * 1000 / 44100 = 5 ms, and with 4-byte frames a framing
    // size of 1024 bytes.
    const std::uint32_t block = adapter->blockSize();
    interval = block * 1000 / frequency;
    framing = block * mSampleSize;
    DbgPrint("...iFrequency:%d mNotificationInterval:%d framingsize:%d\n", static_cast<int>(frequency),
             static_cast<int>(interval), static_cast<int>(framing));
  }
  mNotificationInterval = interval;
  if (framingSize != nullptr) {
    *framingSize = framing;
  }
  return interval;
}

NTSTATUS MMEWaveStream::GetPosition(PULONG position) {
  if (position == nullptr) {
    return STATUS_INVALID_PARAMETER;
  }
  *position = mpEmulator != nullptr ? mpEmulator->playPosition() : 0;
  return STATUS_SUCCESS;
}

// Turns a byte position into 100 ns units in place. At 4 bytes a frame and 48000 Hz, 192000 bytes
// become 2500000 * 192000 / 48000 = 10000000, one second. An unknown frame size or rate gives 0,
// which also avoids dividing by zero.
NTSTATUS MMEWaveStream::NormalizePhysicalPosition(PLONGLONG position) {
  if (position == nullptr) {
    return STATUS_INVALID_PARAMETER;
  }
  const std::uint32_t rate = mpWave != nullptr ? mpWave->currentRate() : 0;
  if (mSampleSize == 0 || rate == 0) {
    *position = 0;
    return STATUS_SUCCESS;
  }
  *position = static_cast<LONGLONG>(10000000 / mSampleSize) * *position / static_cast<LONGLONG>(rate);
  return STATUS_SUCCESS;
}

void MMEWaveStream::Silence(PVOID buffer, ULONG bytes) {
  if (mpEmulator != nullptr) {
    mpEmulator->silence(buffer, bytes);
  }
}

// Fills words from the adapter's configuration; on false they are left untouched.
bool MMEWaveStream::getAttachChannels(std::uint32_t* words) const {
  MMEAdapter* adapter = mpWave != nullptr ? mpWave->getAdapter() : nullptr;
  if (adapter == nullptr) {
    return false;
  }
  adapter->getConfig(words);
  return true;
}

// VLWinDevice: the stream configuration, the stream's start and stop and the copies between the rings and the
// host's buffers.
#include <cstdio>
#include <memory>

#include "AsioRegistry.h"
#include "DeviceMutexLock.h"
#include "RingCopies.h"
#include "StreamConfigChooser.h"
#include "VLWinDevice.h"
#include "devices/DeviceIdentity.h"
#include "engine/StreamInfoStruct.h"
#include "frame/VlIoctlCodes.h"
#include "win32/DebugOutput.h"
#include "win32/Threads.h"

namespace {

// Picks a stream format for a sample rate, applies it to the device, and runs the stream whose
// samples pass between shared rings and the host's buffers. chooseStreamConfig combines the format
// table, the device's status and the settings remembered for that rate; applyStreamConfig closes
// the port, sends the result and reopens. startStreaming prepares the output block before
// announcing its address, then starts the audio thread, and stopStreaming ends that thread before
// it withdraws the stream. While streaming, mReadCursor in the output block links availableFrames,
// which measures how far the input has advanced, to copyInput, which moves the cursor on.
bool sameConfig(const ChannelSettings& a, const ChannelSettings& b) {
  return a.mSampleRate == b.mSampleRate && a.mInChannels == b.mInChannels && a.mOutChannels == b.mOutChannels &&
         a.mInResolution == b.mInResolution && a.mOutResolution == b.mOutResolution &&
         a.mConfiguration == b.mConfiguration;
}

// Sends the block's address as two 32-bit halves: 0x00007FF612345678 becomes 0x12345678 and
// 0x00007FF6. Stopping passes run 0 and a null block.
bool transmitStreamInfo(HANDLE file, uint32_t run, const void* block) {
  const auto address = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(block));
  StreamInfoStruct record{run, static_cast<uint32_t>(address), static_cast<uint32_t>(address >> 32)};
  DWORD bytes = 0;
  return DeviceIoControl(file, VLIOCTL_TRANSMIT_STREAM_INFO_STRUCT, nullptr, 0, &record, sizeof(record), &bytes,
                         nullptr) != FALSE;
}

}  // namespace

bool VLWinDevice::canSampleRate(uint32_t rate) const {
  DeviceSettings status{};
  if (!readStatusBlock(status)) {
    return false;
  }
  const DeviceIdentity identity(mIdentity.idVendor, mIdentity.idProduct, mIdentity.bcdDevice);
  // With a forced rate on such a device, the current rate is the one accepted and the format table
  // is not consulted.
  if (identity.isTrellisCompatible() && status.mMode.mForcedRate != 0) {
    return rate == status.mChannels.mSampleRate;
  }
  uint32_t r = 0;
  if (!formatRateIndex(rate, r)) {
    return false;
  }
  // The nothrow form turns a failed allocation into a plain "no" instead of an exception.
  std::unique_ptr<FormatTable> table(new (std::nothrow) FormatTable());
  if (table == nullptr) {
    return false;
  }
  buildFormatTable(*table);
  for (uint32_t c = 0; c < table->configurationCount; ++c) {
    for (uint32_t q = 0; q < 4; ++q) {
      for (uint32_t n = 0; n < FormatTable::kMaxChannels; ++n) {
        // One non-zero entry in either direction is enough, so a rate that works for output alone
        // is accepted.
        if (table->configurations[c].output[r][q][n] != 0 || table->configurations[c].input[r][q][n] != 0) {
          return true;
        }
      }
    }
  }
  return false;
}

bool VLWinDevice::chooseStreamConfig(uint32_t rate, bool& changed, ChannelSettings& out,
                                     const char* settingsKey) const {
  changed = false;
  ChannelSettings stored{};
  char name[32];
  snprintf(name, sizeof(name), "Last_%u", rate);
  // subKey hands over ownership of its result. A null result simply leaves no remembered
  // configuration.
  const std::unique_ptr<AsioRegistry> last(AsioRegistry(settingsKey).subKey(name));
  if (last != nullptr) {
    // The chain stops at the first value that cannot be read. The rate then stays 0, and a partly
    // read record is passed on as null instead of being used.
    const bool read =
        last->readDWORD("IN_CHA", stored.mInChannels, 0) && last->readDWORD("IN_RES", stored.mInResolution, 0) &&
        last->readDWORD("OUT_CHA", stored.mOutChannels, 0) && last->readDWORD("OUT_RES", stored.mOutResolution, 0) &&
        last->readDWORD("CONFIG", stored.mConfiguration, 0);
    stored.mSampleRate = read ? rate : 0;
  }
  DeviceSettings status{};
  if (!readStatusBlock(status) || !canSampleRate(rate)) {
    return false;
  }
  std::unique_ptr<FormatTable> table(new (std::nothrow) FormatTable());
  if (table == nullptr) {
    return false;
  }
  buildFormatTable(*table);
  const StreamChoiceInput input{rate,
                                table.get(),
                                mbHighSpeed,
                                status.mChannels.mInChannels,
                                status.mChannels.mOutChannels,
                                stored.mSampleRate != 0 ? &stored : nullptr};
  if (!chooseStreamFormats(input, out)) {
    return false;
  }
  const ChannelSettings& now = status.mChannels;
  // The sample rate is left out on purpose of the comparison: going from 44100 to 48000 with equal
  // channels, resolutions and configuration gives changed == false.
  changed = !(now.mInChannels == out.mInChannels && now.mOutChannels == out.mOutChannels &&
              now.mInResolution == out.mInResolution && now.mOutResolution == out.mOutResolution &&
              now.mConfiguration == out.mConfiguration);
  return true;
}

bool VLWinDevice::applyStreamConfig(const ChannelSettings& config, const char* settingsKey, DeviceSettings& status) {
  DeviceMutexLock lock(mMutex);
  if (!isAsioOpen()) {
    return false;
  }
  // Nothing is sent and the running stream is not interrupted; status keeps what the caller passed
  // in.
  if (sameConfig(config, mStreamConfig)) {
    return true;
  }
  // Both are read before the port closes, since stopping a stream clears mpDriver and mbStreaming
  // and the restart below needs the earlier values.
  DeviceAudioClient* driver = mpDriver.load();
  const bool wasStreaming = isStreaming();
  closeAsio();
  // The request buffer must be writable while config is const, hence the copy.
  ChannelSettings request = config;
  DWORD bytes = 0;
  const bool ok =
      DeviceIoControl(mControl, VLIOCTL_SET_CHANNELS, nullptr, 0, &request, sizeof(request), &bytes, nullptr) != FALSE;
  // Reopened after a refusal too, so the device is not left closed because a format was rejected.
  openAsio();
  if (ok) {
    // The configuration tarvusb accepted is the one the device now runs, and the one remembered for its rate.
    mStreamConfig = config;
  }
  DeviceSettings now{};
  if (!readStatusBlock(now)) {
    return ok;
  }
  // Compares with the status the caller passed in, so it has to happen before status is
  // overwritten. If either channel count differs, the stream is not restarted here.
  const bool countsKept = now.mChannels.mInChannels == status.mChannels.mInChannels &&
                          now.mChannels.mOutChannels == status.mChannels.mOutChannels;
  status = now;
  if (wasStreaming && countsKept) {
    startStreaming(driver, false);
  }
  if (ok) {
    storeStreamConfig(settingsKey);
  }
  return ok;
}

uint32_t VLWinDevice::inputRingFrames(uint32_t inputs) const {
  const uint32_t extra = mFamily == CopyFamily::packed ? 2 : mFamily == CopyFamily::in24In32 ? 4 : 0;
  AudioSMGeometry geometry;
  // A count outside 1 to MaxChannels is computed as 2 channels, and a geometry that cannot be made
  // gives 0 frames.
  return Core::failed(AudioSMGeometry::make(inputs >= 1 && inputs <= AudioSM::MaxChannels ? inputs : 2, 0, extra,
                                            geometry))
             ? 0
             : geometry.mRingFrames;
}

void VLWinDevice::initOutputSM(uint32_t triggerFrames) {
  if (mpOutput == nullptr) {
    return;
  }
  const uint32_t extra = mFamily == CopyFamily::packed ? 2 : mFamily == CopyFamily::in24In32 ? 4 : 0;
  AudioSMView view;
  view.init(&mpOutput->mRing, mStreamConfig.mOutChannels, 0, mStreamConfig.mSampleRate, extra);
  mpOutput->mTriggerFrames = triggerFrames;
  // -1 means no read position yet: availableFrames returns 0 until the cursor is given another
  // value.
  mpOutput->mReadCursor = -1;
  mpOutput->mAttachRequest = 0;
}

// Returns true without doing anything if the stream already runs, apart from storing the new
// driver. applyStreamConfig calls this with mMutex held, so the lock has to allow the same thread
// to enter again.
bool VLWinDevice::startStreaming(DeviceAudioClient* driver, bool clearNotifications) {
  bool ok = false;
  {
    DeviceMutexLock lock(mMutex);
    mpDriver.store(driver);
    if (!isAsioOpen() || mpOutput == nullptr) {
      return false;
    }
    if (isStreaming()) {
      return true;
    }
    if (clearNotifications) {
      uint32_t flags = 0;
      uint32_t value = 0;
      // Takes the pending notification and drops it, so that one from before the start is not
      // acted on as if it concerned the new stream.
      takeNotification(flags, value);
    }
    initOutputSM(driver != nullptr ? driver->deviceTriggerFrames() : 256);
    ok = transmitStreamInfo(mAsio, 1, mpOutput);
    Sleep(10);
    readChannelMap();
    if (ok) {
      // A failed attach does not fail the start: the view is left detached and availableFrames
      // tries again.
      if (mpMapped == nullptr || Core::failed(mInput.attach(&mpMapped->mInputRing))) {
        mInput.detach();
      }
      mbStreaming.store(true);
      Sleep(20);
    }
  }
  // Outside the inner scope, so this call's own lock is released before threadOn waits for the new
  // thread to report in.
  if (ok) {
    threadOn();
  }
  return ok;
}

bool VLWinDevice::stopStreaming() {
  DeviceMutexLock lock(mMutex);
  // The thread is joined first, so no buffer switch is running when the driver pointer is cleared
  // and the stream is ended. This also happens when no stream is active.
  threadOff();
  mpDriver.store(nullptr);
  if (!isAsioOpen()) {
    return false;
  }
  if (!isStreaming()) {
    return true;
  }
  mbStreaming.store(false);
  const bool ok = transmitStreamInfo(mAsio, 0, nullptr);
  Sleep(10);
  readChannelMap();
  if (ok) {
    Sleep(20);
  }
  return ok;
}

uint32_t VLWinDevice::availableFrames() {
  if (mpMapped == nullptr || mpOutput == nullptr) {
    return 0;
  }
  volatile int32_t& cursorWord = mpOutput->mReadCursor;
  const int32_t cursor = cursorWord;
  if (cursor == -1 || (!mInput.isAttached() && Core::failed(mInput.attach(&mpMapped->mInputRing)))) {
    return 0;
  }
  const uint32_t ringFrames = mInput.geometry().mRingFrames;
  uint32_t available = mInput.framesSince(static_cast<uint32_t>(cursor));
  // Handles a reader that fell more than a ring behind. With a ring of 4096 frames, the cursor at
  // 1000 and the writer at 6000, available is 5000; the cursor moves to 5096 and 904 frames
  // remain. A writer behind the cursor gives a negative signed value and skips this branch.
  if (static_cast<int32_t>(available) >= 0 && available > ringFrames) {
    OutputDebugStringA("ASIO availableFrames > uMaxFrames\n");
    cursorWord = static_cast<int32_t>(static_cast<uint32_t>(cursor) + ringFrames);
    AudioSMView output;
    if (outputGeometry(output)) {
      output.writeFrames(nullptr, nullptr, ringFrames, 0, nullptr);
    }
    available = mInput.framesSince(static_cast<uint32_t>(cursorWord));
  }
  // A writer behind the cursor (or still more than a ring ahead) means the ring restarted: nothing is read, and the
  // cursor waits for tarvusb to place it again. It is never moved to a position read from the shared block.
  return available > ringFrames ? 0 : available;
}

bool VLWinDevice::outputGeometry(AudioSMView& view) const {
  return mpOutput != nullptr && !Core::failed(view.attach(&mpOutput->mRing));
}

bool VLWinDevice::inputReadable() const {
  return mpMapped != nullptr && mpOutput != nullptr && mpScratch != nullptr && mInput.isAttached();
}

void VLWinDevice::copyInput(const AsioBufferSet& input, int32_t half, const AsioBufferSet& inputExtra) {
  if (!inputReadable()) {
    return;
  }
  volatile int32_t& cursorWord = mpOutput->mReadCursor;
  // The copy advances a local cursor, and the shared word is written once afterwards, and only if
  // the position moved.
  auto cursor = static_cast<uint32_t>(cursorWord);
  const uint32_t before = cursor;
  if (mFamily == CopyFamily::packed) {
    RingCopies::copyInputPacked(mInput, cursor, muClaimTag, muActiveInputs.load(), mpScratch.get(), input, half);
  } else {
    RingCopies::copyInput(mInput, cursor, muClaimTag, input, half,
                          mFamily == CopyFamily::plain ? &inputExtra : nullptr);
  }
  if (cursor != before) {
    cursorWord = static_cast<int32_t>(cursor);
  }
}

void VLWinDevice::copyOutput(const AsioBufferSet& output, int32_t half, uint32_t offset,
                             const AsioBufferSet& outputExtra) {
  // The view is attached afresh for each call; if that fails, nothing is copied.
  AudioSMView view;
  if (!outputGeometry(view)) {
    return;
  }
  if (mFamily == CopyFamily::packed) {
    RingCopies::copyOutputPacked(view, muActiveOutputs.load(), mpScratch.get(), output, half, offset);
  } else {
    // The extra set is handed over for the plain family alone; other families pass null.
    RingCopies::copyOutput(view, output, half, offset, mFamily == CopyFamily::plain ? &outputExtra : nullptr);
  }
}

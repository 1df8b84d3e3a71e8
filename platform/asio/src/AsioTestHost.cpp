/*
 * Drives one driver and records what it reports through its callbacks. A driver has to be loaded
 * or adopted before createBuffers, which makes this host the active one and hands over static
 * callbacks that find their object through sActive. They may run on the driver's thread, so mLock
 * guards the recorded lists, and record sets the event on which waitForSwitches sleeps.
 */
#include "asio/AsioTestHost.h"

#include "win32/Handles.h"
#include "win32/Synchronization.h"

namespace asiohost {

AsioTestHost* AsioTestHost::sActive = nullptr;

AsioTestHost::AsioTestHost()
    : mCallbacks{onBufferSwitch, onSampleRateDidChange, onAsioMessage, onBufferSwitchTimeInfo},
      mSwitched(CreateEventA(nullptr, FALSE, FALSE, nullptr)) {}

AsioTestHost::~AsioTestHost() {
  unload();
  if (sActive == this) {
    sActive = nullptr;
  }
  CloseHandle(mSwitched);
}

HRESULT AsioTestHost::load(const InstalledDriver& driver) {
  unload();
  return createDriver(driver, &mpDriver);
}

void AsioTestHost::adopt(IASIO* driver) {
  unload();
  mpDriver = driver;
}

// Gives up the one reference the host holds; the result is what Release reported as left.
ULONG AsioTestHost::unload() {
  if (mpDriver == nullptr) {
    return 0;
  }
  const ULONG left = mpDriver->Release();
  mpDriver = nullptr;
  return left;
}

ASIOError AsioTestHost::createBuffers(int32_t inputs, int32_t outputs, int32_t frames) {
  if (mpDriver == nullptr) {
    return ASE_NotPresent;
  }
  mBuffers.clear();
  // Inputs come first and outputs count from 0 again: with 2 inputs and 4 outputs, entry 2 is
  // output 0.
  for (int32_t i = 0; i < inputs + outputs; ++i) {
    mBuffers.push_back({i < inputs ? ASIOTrue : ASIOFalse, i < inputs ? i : i - inputs, {nullptr, nullptr}});
  }
  // Set before the call, because a driver may already ask asioMessage inside createBuffers and
  // would get 0 from every selector without an active host.
  sActive = this;
  return mpDriver->createBuffers(mBuffers.data(), static_cast<int32_t>(mBuffers.size()), frames, &mCallbacks);
}

void AsioTestHost::setAnswers(int32_t supportsTimeInfo, int32_t resetRequest) {
  miSupportsTimeInfo = supportsTimeInfo;
  miResetRequest = resetRequest;
}

bool AsioTestHost::waitForSwitches(size_t count, DWORD timeoutMs) {
  // The event resets itself and several switches may merge into one signal, so the list is counted
  // again after each wake. The time-out applies to each wait, not to the whole call.
  while (switches().size() < count) {
    if (WaitForSingleObject(mSwitched, timeoutMs) != WAIT_OBJECT_0) {
      return false;
    }
  }
  return true;
}

std::vector<AsioTestHost::Switch> AsioTestHost::switches() const {
  std::lock_guard guard(mLock);
  return mSwitches;
}

std::vector<double> AsioTestHost::rateChanges() const {
  std::lock_guard guard(mLock);
  return mRates;
}

std::vector<int32_t> AsioTestHost::messagesAsked() const {
  std::lock_guard guard(mLock);
  return mMessages;
}

void AsioTestHost::record(const Switch& entry) {
  {
    std::lock_guard guard(mLock);
    mSwitches.push_back(entry);
  }
  // Signalled after the lock is released, so the woken thread can read the list at once.
  SetEvent(mSwitched);
}

void AsioTestHost::onBufferSwitch(int32_t index, ASIOBool) {
  if (sActive != nullptr) {
    sActive->record({index, false, 0, 0, 0.0, 0});
  }
}

ASIOTime* AsioTestHost::onBufferSwitchTimeInfo(ASIOTime* time, int32_t index, ASIOBool) {
  if (sActive != nullptr) {
    Switch entry{index, true, 0, 0, 0.0, 0};
    if (time != nullptr) {
      entry.samplePosition = asioValue(time->timeInfo.samplePosition);
      entry.systemTime = asioValue(time->timeInfo.systemTime);
      entry.sampleRate = time->timeInfo.sampleRate;
      entry.flags = time->timeInfo.flags;
    }
    sActive->record(entry);
  }
  return time;
}

void AsioTestHost::onSampleRateDidChange(ASIOSampleRate rate) {
  if (sActive != nullptr) {
    std::lock_guard guard(sActive->mLock);
    sActive->mRates.push_back(rate);
  }
}

int32_t AsioTestHost::onAsioMessage(int32_t selector, int32_t, void*, double*) {
  if (sActive == nullptr) {
    return 0;
  }
  {
    // Every selector is recorded, even one that is answered with 0 below.
    std::lock_guard guard(sActive->mLock);
    sActive->mMessages.push_back(selector);
  }
  switch (selector) {
    case kAsioSelectorSupported:
      return 1;
    case kAsioSupportsTimeInfo:
      return sActive->miSupportsTimeInfo;
    case kAsioResetRequest:
      return sActive->miResetRequest;
    case kAsioEngineVersion:
      return 2;
    default:
      return 0;
  }
}

}  // namespace asiohost

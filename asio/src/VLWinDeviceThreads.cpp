// VLWinDevice: the audio thread, which tarvusb wakes once per host buffer, and the notification thread, which turns
// tarvusb's notifications into the device manager's messages.
#include <cstdio>
#include <initializer_list>

#include "DeviceMutexLock.h"
#include "VLDeviceManager.h"
#include "VLWinDevice.h"
#include "frame/ClientRecords.h"
#include "frame/VlIoctlCodes.h"
#include "vncore/Trace.h"
#include "win32/AlertableWaits.h"
#include "win32/DebugOutput.h"
#include "win32/Synchronization.h"
#include "win32/Threads.h"

namespace {

// Runs two worker threads per device, each with an auto-reset wake event that is registered with
// the driver. The audio thread answers a wake with a buffer switch, handing available frames to
// the client in a bounded number of rounds. The notification thread answers a wake by fetching the
// pending flags and posting matching messages to mpSink. Both stop the same way: the registration
// is withdrawn, the stop flag is set, and endThread wakes and joins the thread before its handles
// are closed.
constexpr DWORD kAudioStartMs = 1000;
constexpr DWORD kNotifyStartMs = 10000;
constexpr DWORD kNotifyPollMs = 100;
constexpr int kMaxRounds = 3;

// Starts proc on a thread of its own and waits (bounded) until it sets started, which is then closed; null events
// and thread on failure.
HANDLE startThread(LPTHREAD_START_ROUTINE proc, void* device, HANDLE& wake, HANDLE& started, DWORD startMs) {
  // Manual reset for the start signal; the wake event resets itself, so each set releases one
  // wait.
  started = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  wake = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  DWORD id = 0;
  // Both events are stored through the references before the thread exists, so its procedure can
  // read them from the device at once.
  HANDLE thread = started != nullptr && wake != nullptr ? CreateThread(nullptr, 0, proc, device, 0, &id) : nullptr;
  if (thread == nullptr) {
    // Either event may have been created while the other failed, so each is checked by itself.
    for (HANDLE* event : {&started, &wake}) {
      if (*event != nullptr) {
        CloseHandle(*event);
        *event = nullptr;
      }
    }
    return nullptr;
  }
  WaitForSingleObject(started, startMs);
  CloseHandle(started);
  started = nullptr;
  return thread;
}

// Sets the stop flag's wake, joins the thread without a time-out and closes its handles.
void endThread(HANDLE& thread, HANDLE& wake) {
  if (wake != nullptr) {
    SetEvent(wake);
  }
  if (thread != nullptr) {
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    thread = nullptr;
  }
  if (wake != nullptr) {
    // Closed after the join, because the thread waits on this handle until it leaves its loop.
    CloseHandle(wake);
    wake = nullptr;
  }
}

}  // namespace

// Null thread and event withdraw an earlier registration. A file that is not open gives false
// without a request.
bool VLWinDevice::sendRegistration(HANDLE file, ULONG code, HANDLE thread, HANDLE event) const {
  ThreadRegistration registration{reinterpret_cast<uintptr_t>(thread), reinterpret_cast<uintptr_t>(event)};
  DWORD bytes = 0;
  return file != INVALID_HANDLE_VALUE &&
         DeviceIoControl(file, code, nullptr, 0, &registration, sizeof(registration), &bytes, nullptr) != FALSE;
}

void VLWinDevice::threadOn() {
  Core::debugPrint("VLWinDevice::threadOn()\n");
  // Cleared before the thread starts; a flag left from the previous stop would end the new thread
  // at its first wake.
  mbAudioStop.store(false);
  mAudioThread = startThread(asioThreadProc, this, mAudioWake, mAudioStarted, kAudioStartMs);
  if (mAudioThread == nullptr) {
    return;
  }
  sendRegistration(mAsio, VLIOCTL_REGISTER_THREADED_CLIENT_AUDIO, mAudioThread, mAudioWake);
  if (GetThreadPriority(mAudioThread) < THREAD_PRIORITY_TIME_CRITICAL) {
    SetThreadPriority(mAudioThread, THREAD_PRIORITY_TIME_CRITICAL);
    Core::debugPrint("ASIO modify ThreadPrio to:%d\n", GetThreadPriority(mAudioThread));
  }
  // Raised last, once the thread is registered; initOutputSM had set it to 0. mpOutput must not be
  // null here, which startStreaming checks.
  mpOutput->mAttachRequest = 1;
}

void VLWinDevice::threadOff() {
  OutputDebugStringA("VLWinDevice::threadOff()\n");
  sendRegistration(mAsio, VLIOCTL_REGISTER_THREADED_CLIENT_AUDIO, nullptr, nullptr);
  // Has to be set before endThread signals the event, since the thread tests the flag after
  // waking. With no thread running, endThread finds null handles and does nothing.
  mbAudioStop.store(true);
  // The audio thread keeps its priority: its buffer switch may wait for a lock that this thread holds.
  endThread(mAudioThread, mAudioWake);
}

DWORD VLWinDevice::asioThreadProc(LPVOID parameter) {
  if (parameter == nullptr) {
    return 0;
  }
  auto* device = static_cast<VLWinDevice*>(parameter);
  HANDLE wake = device->mAudioWake;
  OutputDebugStringA("Entering Thread...\n");
  SetEvent(device->mAudioStarted);
  for (;;) {
    // The wait is alertable, so it also returns after a queued procedure call has run; that is no
    // wake, and the loop waits again.
    if (WaitForSingleObjectEx(wake, INFINITE, TRUE) != WAIT_OBJECT_0) {
      continue;
    }
    if (device->mbAudioStop.load()) {
      break;
    }
    device->apcBufferswitch();
  }
  OutputDebugStringA("Leaving Thread...\n");
  return 0;
}

void VLWinDevice::apcBufferswitch() {
  DeviceAudioClient* driver = mpDriver.load();
  // If arsProcess returns true, the switch is finished and the loop below is skipped.
  if (driver == nullptr || mpOutput == nullptr || driver->arsProcess(*this)) {
    return;
  }
  int rounds = kMaxRounds;
  for (; rounds > 0; --rounds) {
    const uint32_t available = availableFrames();
    // The count is measured again each round. With a trigger of 256, 600 frames available and 256
    // consumed per call, rounds see 600, 344 and then 88, which ends the loop. The test for 0
    // matters if the trigger itself is 0.
    if (available < mpOutput->mTriggerFrames || available == 0) {
      break;
    }
    driver->processAvailable(*this, available);
  }
  // Reached with 0 only if all rounds were used up; leaving by break keeps rounds above it.
  if (rounds == 0) {
    OutputDebugStringA("ASIO: leave VLWinDevice::apcBufferswitch because iMaxLoop is 0\n");
  }
}

void VLWinDevice::notifyThreadOn() {
  mbNotifyStop.store(false);
  mNotifyThread = startThread(notifyThreadProc, this, mNotifyWake, mNotifyStarted, kNotifyStartMs);
  if (mNotifyThread != nullptr) {
    // Registered on mControl, unlike the audio thread, which uses mAsio.
    sendRegistration(mControl, VLIOCTL_REGISTER_THREADED_CLIENT_NOTIFICATION, mNotifyThread, mNotifyWake);
  }
}

void VLWinDevice::notifyThreadOff() {
  sendRegistration(mControl, VLIOCTL_REGISTER_THREADED_CLIENT_NOTIFICATION, nullptr, nullptr);
  mbNotifyStop.store(true);
  // Joined without a time-out: the thread sees its flag within one poll, or when its request returns, and never
  // finds its handles or its device gone under it.
  endThread(mNotifyThread, mNotifyWake);
}

DWORD VLWinDevice::notifyThreadProc(LPVOID parameter) {
  if (parameter == nullptr) {
    return 0;
  }
  auto* device = static_cast<VLWinDevice*>(parameter);
  HANDLE wake = device->mNotifyWake;
  SetEvent(device->mNotifyStarted);
  for (;;) {
    // The time-out lets the stop flag be seen within about 100 ms even without a wake. A time-out
    // by itself fetches nothing.
    const DWORD result = WaitForSingleObjectEx(wake, kNotifyPollMs, TRUE);
    if (device->mbNotifyStop.load()) {
      if (result != WAIT_OBJECT_0) {
        OutputDebugStringA("ASIOThreadNotify stop request detected...\n");
      }
      break;
    }
    if (result == WAIT_OBJECT_0) {
      device->pollNotification();
    }
  }
  return 0;
}

// On failure flags and value are left as they were, so callers should look at them only after
// true.
bool VLWinDevice::takeNotification(uint32_t& flags, uint32_t& value) const {
  VnIOCTL record = makeVnIoctl(VnIOCTL::kTakeNotification, 0, 0);
  DWORD bytes = 0;
  if (!isOpen() ||
      !DeviceIoControl(mControl, VLIOCTL_GENERIC_REQUEST, nullptr, 0, &record, sizeof(record), &bytes, nullptr)) {
    return false;
  }
  flags = record.mResultLow;
  value = record.mResultHigh;
  return true;
}

void VLWinDevice::pollNotification() {
  uint32_t flags = 0;
  uint32_t value = 0;
  if (takeNotification(flags, value)) {
    postNotification(flags, value, isStreaming());
  }
}

void VLWinDevice::postNotification(uint32_t flags, uint32_t value, bool streaming) {
  if (flags == 0 || mpSink == nullptr) {
    return;
  }
  // A restart outranks everything else: the remaining flags of this notification are not posted.
  if ((flags & NotificationCode::kStreamBroken) != 0 && streaming) {
    mpSink->postDeviceMessage(*this, WM_DEVICE_RESTART, 0);
    return;
  }
  if ((flags & NotificationCode::kPerformance) != 0 && streaming) {
    mpSink->postDeviceMessage(*this, WM_DEVICE_PERFORMANCE, 0);
    return;
  }
  // No return here, so one notification can carry several messages. With the stream at 48000, a
  // value of 44100 is posted, while 48000 is ignored as already in use.
  if ((flags & NotificationCode::kSampleRate) != 0 && streaming && value != mStreamConfig.mSampleRate) {
    mpSink->postDeviceMessage(*this, WM_DEVICE_RATE, value);
  }
  if ((flags & NotificationCode::kChannelMap) != 0) {
    // Read before posting, so the map is refreshed by the time the message is handled.
    readChannelMap();
    mpSink->postDeviceMessage(*this, WM_DEVICE_NOTIFICATION, NotificationCode::kChannelMap);
  }
  if ((flags & NotificationCode::kDeviceName) != 0) {
    mpSink->postDeviceMessage(*this, WM_DEVICE_NOTIFICATION, NotificationCode::kDeviceName);
  }
}

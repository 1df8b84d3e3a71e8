// The audio children and streaming: attaching a child as a client file of the device model, the client's
// configuration change, and the period service that calls the children's clients and signals the client files.
#include "frame/AudioSubDevice.h"
#include "frame/MidiSubDevice.h"
#include "frame/VLKernelDevice.h"
// After the kernel device, whose headers declare what it uses.
#include "engine/VLDevice.h"
#include "frame/VlDriverSM.h"
#include "records/ChannelSettings.h"
#include "vncore/Threads.h"
#include "vncore/Trace.h"

namespace {

// Attaches audio children, changes the channel configuration and serves the streaming periods.
// Attaching and changing exclude each other through mMMEActionLock, a flag that is polled with
// sleeps, so both need a thread that may block. The period path does not take that flag: the DPC
// checks the device model, the children exchange data inside the mChildCalls gate, and the client
// files are then signalled from the input ring.
constexpr ULONG kAttachPollMs = 200;
constexpr ULONG kConfigChangePollMs = 20;

}  // namespace

// The order of the tests matters: m_pcDevice and the child are checked before they are used. The
// answer can change at once, so both callers ask again on each pass of their wait.
bool VLKernelDevice::mayServeAudioChild(const AudioSubDevice* child) const {
  return m_pcDevice != nullptr && isAudioChild(child) && child->hasStreamingClient() &&
         m_pcDevice->hasHardwareFailure() == 0 && canAcceptIoRequests() && m_pcDevice->isInFirmwareUpdateMode() == 0 &&
         m_bSurpriseRemovalCalled == 0 && mRemoving == 0;
}

bool VLKernelDevice::attachAudioSubDevice(AudioSubDevice* child, ChannelSettings& settings) {
  checkNotMainThread("VLKernelDevice::attachAudioSubDevice");
  Core::debugPrint("VLKernelDevice(%p)::attachAudioSubDevice() pMMESubDev:%p index:%d type:%d\n",
                   static_cast<void*>(this), static_cast<void*>(child),
                   child != nullptr ? static_cast<int>(child->subDeviceId()) : 0,
                   child != nullptr ? static_cast<int>(child->type()) : 0);
  for (;;) {
    if (!mayServeAudioChild(child)) {
      return false;
    }
    if (child->isAttached()) {
      Core::debugPrint("...MME already started\n");
      return true;
    }
    // An old value of 0 means that this thread now holds the flag. On 1 the checks run again after
    // the sleep, as the holder may have attached this very child.
    if (mMMEActionLock.exchange(1, std::memory_order_acq_rel) == 0) {
      break;
    }
    threadSleep(kAttachPollMs);
  }
  const bool attached = child->attachFile(settings);
  // The flag can already be 0 here if clearSubDeviceTables reset it meanwhile; that is only
  // traced.
  if (mMMEActionLock.exchange(0, std::memory_order_acq_rel) == 0) {
    Core::debugPrint("InterlockedExchange(&mMMEActionLock, 0) was 0 - 3\n");
  }
  return attached;
}

bool VLKernelDevice::changeConfigWDM(AudioSubDevice* child, ChannelSettings& settings) {
  checkNotMainThread("VLKernelDevice::changeConfigWDM");
  for (;;) {
    if (!mayServeAudioChild(child) || m_pcDevice->asioFileCount() > 0) {
      return false;
    }
    if (mMMEActionLock.exchange(1, std::memory_order_acq_rel) == 0) {
      break;
    }
    threadSleep(kConfigChangePollMs);
  }
  m_pcDevice->setChannels(settings);
  // The caller's settings are also the output: they return the channels held in the device
  // settings, not simply the request.
  settings = mSettings.mSettings.mChannels;
  if (m_pcDevice->isStreamingStarted() == 0) {
    m_pcDevice->resumeStreaming();
  }
  if (mMMEActionLock.exchange(0, std::memory_order_acq_rel) == 0) {
    Core::debugPrint("InterlockedExchange(&mMMEActionLock, 0) was 0 - 4\n");
  }
  return true;
}

void VLKernelDevice::servicePeriod(ULONG, const AudioSMView* inputRing) {
  if (inputRing == nullptr) {
    return;
  }
  // If entry is refused, the children miss this period but the client files are still signalled.
  if (mChildCalls.enter()) {
    for (AudioSubDevice* child : mpAudioChildren) {
      if (child == nullptr) {
        break;
      }
      child->exchangeData();
    }
    mChildCalls.leave();
  }
  if (m_pcDevice != nullptr) {
    m_pcDevice->rtsSignalReadyFiles(*inputRing);
  }
}

// A DPC runs at DISPATCH_LEVEL, so nothing reached from here may wait.
VOID VLKernelDevice::onPeriodDpc(PKDPC, PVOID context, PVOID, PVOID) {
  auto* device = static_cast<VLKernelDevice*>(context);
  VLDevice* model = device != nullptr ? device->m_pcDevice : nullptr;
  if (model == nullptr || device->mpDriverBlock == nullptr || model->isStreamingStarted() == 0 ||
      model->isSuspended() != 0 || model->hasHardwareFailure() != 0) {
    return;
  }
  device->servicePeriod(0, &device->mpDriverBlock->inputRing());
}

const HWDeviceInfo* VLKernelDevice::getHardwareInfo(bool refresh) {
  return m_pcDevice != nullptr ? m_pcDevice->getDeviceInfoRecord(refresh) : nullptr;
}

bool VLKernelDevice::isSubDevice(const void* pointer) const {
  // Without this test a null pointer would match an absent MIDI child.
  if (pointer == nullptr) {
    return false;
  }
  if (pointer == mpMidiChild) {
    return true;
  }
  for (const AudioSubDevice* child : mpAudioChildren) {
    if (child != nullptr && child == pointer) {
      return true;
    }
  }
  return false;
}

// Only forgets the children, without deleting them, and drops the action flag whoever holds it.
void VLKernelDevice::clearSubDeviceTables() {
  mMMEActionLock.store(0, std::memory_order_release);
  for (AudioSubDevice*& slot : mpAudioChildren) {
    slot = nullptr;
  }
  mpMidiChild = nullptr;
}

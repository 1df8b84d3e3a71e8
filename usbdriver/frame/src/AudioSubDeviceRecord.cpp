// The audio child's record exchange: the internal requests of its client, the detach under the action lock and
// the calls into the client.
#include <cstring>

#include "engine/DriverDispatchData.h"
#include "frame/AudioSubDevice.h"
#include "frame/VLKernelDevice.h"
// After the kernel device, whose headers declare what it uses.
#include "engine/VLDevice.h"
#include "records/ChannelSettings.h"
#include "vncore/Threads.h"
#include "vncore/Trace.h"

namespace {

// Serves the requests by which an audio client registers, attaches, changes its configuration and
// leaves. The client passes its own record in the request, while the child keeps a second one,
// mRecord, with the callbacks; registration fills both. Registration has to come before attachment
// for the client to hear of it, as calls into the client need the callback and context stored
// then. Attachments end in detachClient, which holds the parent's action lock and shuts out period
// calls while it tells the client and closes the file.
constexpr ULONG kActionLockPollMs = 200;
constexpr const char* kInternal = "AudioSubDevice::onInternalIrp";

}  // namespace

NTSTATUS AudioSubDevice::onInternalIrp(DriverDispatchData& data) {
  Core::TraceScope trace(0, kInternal, this);
  data.mpKernelDevice->checkNotMainThread(kInternal);
  PIRP irp = data.mpIrp;
  irp->IoStatus.Information = 0;
  if (isSurpriseRemoved()) {
    Core::debugPrint("ALERT %s called while SubDevice is in surprise removal state\n", kInternal);
    return complete(irp, STATUS_DEVICE_REMOVED);
  }
  if (!isStarted()) {
    Core::debugPrint("ALERT %s called while SubDevice is in not-started state\n", kInternal);
    return complete(irp, STATUS_INVALID_DEVICE_STATE);
  }
  // The client's own record, taken as it comes and possibly null; the handlers that read it test
  // for that first.
  auto* record = static_cast<MMEClientRecord*>(irp->UserBuffer);
  NTSTATUS status = STATUS_SUCCESS;
  switch (IoGetCurrentIrpStackLocation(irp)->Parameters.DeviceIoControl.IoControlCode) {
    case MME_Register_MMEClient:
      status = registerClient(record);
      break;
    case MMEIOCode_UnregisterMMEClient: {
      // No period call may still be inside the client once its callbacks are gone.
      ChildCallRundown::Closed calls(data.mpKernelDevice->childCalls());
      mRecord.mpContext = nullptr;
      mRecord.mpIrpControl = nullptr;
      mRecord.mpStcCallback = nullptr;
      mRecord.mpCheckExchangeData = nullptr;
      mRecord.mpVirtualCableIO = nullptr;
      // The callbacks are already null, so a client that unregisters gets no detach notice. The
      // detach closes the period calls a second time, inside the scope opened above.
      detachClient(true, true);
      break;
    }
    case MMEIOCode_MMEClientStartFinished: {
      Core::debugPrint("MMEIOCode_MMEClientStartFinished from %p\n", static_cast<void*>(record));
      // No configuration comes with this request, so the child is attached with a copy of the
      // stored channels. The request succeeds whatever the attachment returns.
      ChannelSettings current = data.mpKernelDevice->settings().mSettings.mChannels;
      data.mpKernelDevice->attachAudioSubDevice(this, current);
      break;
    }
    case MMEIOCode_AttachMME:
      Core::debugPrint("MMEIOCode_AttachMME from %p\n", static_cast<void*>(record));
      status = applyRecordConfiguration(record, true);
      if (status == STATUS_INVALID_DEVICE_STATE) {
        Core::debugPrint("...returns STATUS_INVALID_DEVICE_STATE\n");
      }
      break;
    case MMEIOCode_ConfigChange:
      // For this model the request changes nothing: the client gets the current configuration back
      // with success. A null record goes on to applyRecordConfiguration, which refuses it.
      if (record != nullptr && data.mpKernelDevice->device()->isVostrelSpanholt()) {
        Core::debugPrint("Vostrel-no config change from mme");
        reportConfiguration(*record);
        break;
      }
      status = applyRecordConfiguration(record, false);
      break;
    default:
      status = STATUS_INVALID_PARAMETER;
      break;
  }
  return complete(irp, status);
}

NTSTATUS AudioSubDevice::registerClient(MMEClientRecord* record) {
  if (record == nullptr) {
    return STATUS_INVALID_PARAMETER;
  }
  // Another version is refused through the record, not the status: the request succeeds, and the
  // null settings and device info pointers tell the client.
  if (static_cast<std::uint32_t>(record->mVersion) != kMMEInterfaceVersion) {
    record->mAttached = 0;
    record->mpDeviceSettings = nullptr;
    record->mpDeviceInfo = nullptr;
    return STATUS_SUCCESS;
  }
  // A client registering again while attached gives up its attachment first.
  if (isAttached()) {
    // Must precede the copying below, because the detach notice goes to the callbacks of the
    // earlier registration.
    detachClient(false, true);
  }
  VLKernelDevice& device = *parent();
  VLDevice& model = *device.device();
  record->mSubDeviceId = mSubDeviceId;
  record->mType = mType;
  Core::debugPrint("MME_Register_MMEClient SubDeviceID:%d type:%d\n", static_cast<int>(mSubDeviceId),
                   static_cast<int>(mType));
  const DeviceIdentity identity = model.identity();
  mRecord.mVendorId = record->mVendorId = identity.idVendor;
  mRecord.mProductId = record->mProductId = identity.idProduct;
  mRecord.mpContext = record->mpContext;
  mRecord.mpIrpControl = record->mpIrpControl;
  mRecord.mpStcCallback = record->mpStcCallback;
  mRecord.mpCheckExchangeData = record->mpCheckExchangeData;
  mRecord.mpVirtualCableIO = record->mpVirtualCableIO;
  // Registration alone attaches nothing; attachFile sets the flag once the render block is taken.
  setAttached(false);
  record->mAttached = 0;
  const HWDeviceInfo* image = model.getDeviceInfoRecord(true);
  mRecord.mpDeviceInfo = record->mpDeviceInfo = image;
  // The settings store's record, whose forced rate the client reads at +28.
  mRecord.mpDeviceSettings = record->mpDeviceSettings = &device.settings().mSettings;
  reportConfiguration(*record);
  return STATUS_SUCCESS;
}

NTSTATUS AudioSubDevice::applyRecordConfiguration(MMEClientRecord* record, bool attach) {
  if (record == nullptr) {
    return STATUS_INVALID_PARAMETER;
  }
  static_assert(sizeof record->mConfiguration == sizeof(ChannelSettings));
  ChannelSettings settings;
  std::memcpy(&settings, record->mConfiguration, sizeof settings);
  VLKernelDevice& device = *parent();
  const bool done = attach ? device.attachAudioSubDevice(this, settings) : device.changeConfigWDM(this, settings);
  // Reported after success and failure alike, so the record ends up with what the device really
  // uses rather than what was asked for.
  reportConfiguration(*record);
  return done ? STATUS_SUCCESS : STATUS_INVALID_DEVICE_STATE;
}

void AudioSubDevice::reportConfiguration(MMEClientRecord& record) const {
  static_assert(sizeof record.mConfiguration == sizeof(ChannelSettings));
  std::memcpy(record.mConfiguration, &parent()->settings().mSettings.mChannels, sizeof record.mConfiguration);
}

// Returns false only when wait is false and the lock is taken; true means detached, or no longer a
// child of the parent. The lock is not recursive: a waiting caller that already holds it would
// wait for itself.
bool AudioSubDevice::detachClient(bool removal, bool wait) {
  VLKernelDevice* device = parent();
  if (device == nullptr) {
    return true;
  }
  std::atomic<ULONG>& lock = device->mmeActionLock();
  // exchange returns the earlier value, so 0 means this call took the lock. A waiter sleeps 200 ms
  // between tries and gives up, without the lock, once the child has left the parent.
  while (lock.exchange(1, std::memory_order_acq_rel) != 0) {
    if (!wait) {
      return false;
    }
    threadSleep(kActionLockPollMs);
    if (!device->isAudioChild(this)) {
      return true;
    }
  }
  // Asked again under the lock, because the child may have gone between the last look and the
  // exchange.
  if (!device->isAudioChild(this)) {
    releaseActionLock(1);
    return true;
  }
  {
    // The period service calls no client of this child while its attachment ends.
    ChildCallRundown::Closed calls(device->childCalls());
    if (removal) {
      callIrpControl(kMMEPowerOffOrRemoval);
    }
    if (isAttached()) {
      // The flag is cleared after the call, so the client still sees itself attached in the record
      // it is handed.
      callIrpControl(kMMEDetached);
      setAttached(false);
    }
    closeFile();
    if (removal) {
      // Cleared last, since both notices above need them. exchangeData also stops at the null
      // context.
      mRecord.mpStcCallback = nullptr;
      mRecord.mpIrpControl = nullptr;
      mRecord.mpContext = nullptr;
    }
  }
  releaseActionLock(2);
  return true;
}

void AudioSubDevice::releaseActionLock(int path) {
  // An earlier value of 0 means nobody held the lock. path only tells in the log which exit
  // released it.
  if (parent()->mmeActionLock().exchange(0, std::memory_order_acq_rel) == 0) {
    Core::debugPrint("InterlockedExchange(&mMMEActionLock, 0) was 0 - %d\n", path);
  }
}

void AudioSubDevice::callIrpControl(std::uint32_t what) {
  if (mRecord.mpIrpControl != nullptr && mRecord.mpContext != nullptr) {
    mRecord.mpRenderBlock = mpRenderBlock;
    mRecord.mpIrpControl(mRecord.mpContext, what, &mRecord);
  }
}

std::uint32_t AudioSubDevice::callStcCallback(std::uint32_t what, std::uint32_t value) {
  // 0 also stands for "no client", so a caller cannot tell it from a callback that returned 0.
  if (mRecord.mpStcCallback == nullptr || mRecord.mpContext == nullptr) {
    return 0;
  }
  return mRecord.mpStcCallback(mRecord.mpContext, what, value);
}

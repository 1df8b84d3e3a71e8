// The creation side of VLKernelDevice: initialisation, the main thread's body, the device interface.
#include <new>

#include "frame/DriverIdentity.h"
#include "frame/ServiceRegistry.h"
#include "frame/VLKernelDevice.h"
// After the kernel device, whose headers declare what it uses.
#include "engine/VLDevice.h"
#include "frame/VlDriverSM.h"
#include "nt/DeviceInterface.h"
#include "nt/MemoryManager.h"
#include "vncore/Threads.h"
#include "vncore/Trace.h"
#include "vncore/VnThread.h"

namespace {

constexpr LONG kIdleTimeoutMs = 1000;

// The context is the kernel device that threadMain hands to the message loop; a plain function is
// needed because the loop takes no member function.
void idleHook(Core::VnThread*, void* device) {
  static_cast<VLKernelDevice*>(device)->onIdle();
}

}  // namespace

// Only reports the wrong thread; the caller carries on. Without a main thread there is nothing to
// compare with, so nothing is logged.
void VLKernelDevice::checkNotMainThread(const char* who) const {
  if (mpMainThread != nullptr && mpMainThread->isCurrent()) {
    Core::debugPrint("ALERT !! %s must NOT run in MainThread\n", who);
  }
}

void VLKernelDevice::onInit(PDRIVER_OBJECT driverObject, PDEVICE_OBJECT physicalDevice, PDEVICE_OBJECT deviceObject) {
  checkNotMainThread("VLKernelDevice::onInit");
  // The events come first: every later step may already move the I/O count.
  KeInitializeEvent(&mRemoveEvent, NotificationEvent, FALSE);
  // Both are notification events that start unsignalled and, once set by ioDecrement, stay set
  // until something resets them.
  KeInitializeEvent(&mStopEvent, NotificationEvent, FALSE);
  mHeader.setHeader(sizeof(VLKernelDevice), deviceObject, this);
  mpDriverObject = driverObject;
  mpPhysicalDevice = physicalDevice;
  lockExtensionPages();
  mpDriverBlock = VlDriverSM::create();
  KeInitializeMutex(&mMutex, 1);
  mpszLockedBy.store(nullptr, std::memory_order_release);
  mMMEActionLock.store(0, std::memory_order_release);
  KeInitializeDpc(&mPeriodDpc, onPeriodDpc, this);
  for (AudioSubDevice*& child : mpAudioChildren) {
    child = nullptr;
  }
  mpMidiChild = nullptr;
  mWorkThread.init(onDoThreadedWork, this);
  // Has to run before the VLDevice is created below, whose constructor receives
  // mDriverSetupActive.
  readSetupFlags();
  mIoCount.store(0, std::memory_order_release);
  mStreamingDoneCode = 0;
  mpszStreamingDoneOrigin = "";
  mDevicePowerState = PowerDeviceUnspecified;
  // A failed allocation leaves m_pcDevice null and initialisation goes on, so users of the pointer
  // must test it, as needsMet and getDeviceFileOfIrp do.
  m_pcDevice = new (std::nothrow) VLDevice(mpDriverBlock, serviceKeyPath(), &mLink, mDriverSetupActive != 0 ? 1 : 0);
  if (NT_SUCCESS(
          IoRegisterDeviceInterface(physicalDevice, &kTarvikInterfaceClass, nullptr, &mDeviceLinkUnicodeString))) {
    IoSetDeviceInterfaceState(&mDeviceLinkUnicodeString, TRUE);
  }
  deviceObject->Flags &= ~DO_DEVICE_INITIALIZING;
  deviceObject->Flags |= DO_DIRECT_IO | DO_POWER_PAGABLE;
  m_pLowerDriver = IoAttachDeviceToDeviceStack(deviceObject, physicalDevice);
  // This count stands for the device itself and is held while it exists. An idle device therefore
  // rests at 1, which is why ioDecrement signals the stop event at 1 and the remove event only at
  // 0.
  ioIncrement();
}

// The flags work once: each is set back to 0 in the registry, so the next initialisation sees 0
// unless they were written again. The values read here live on in the members.
void VLKernelDevice::readSetupFlags() {
  PCWSTR serviceKey = serviceKeyPath();
  mDriverSetupActive = readRegistryDword(serviceKey, u"DRIVERSETUPACTIVE", 0);
  writeRegistryDword(serviceKey, u"DRIVERSETUPACTIVE", 0);
  writeRegistryDword(serviceKey, u"DRIVERSETUP_REENUM", 0);
  if (mDriverSetupActive != 0) {
    Core::debugPrint("mDriverSetupActive:%d\n", static_cast<int>(mDriverSetupActive));
  }
  mFirmwareUpdater = readRegistryDword(serviceKey, u"FWUPDATER", 0);
  writeRegistryDword(serviceKey, u"FWUPDATER", 0);
  if (mFirmwareUpdater != 0) {
    Core::debugPrint("...FirmwareUpdaterOpen is %d\n", static_cast<int>(mFirmwareUpdater));
  }
}

// A non-null mpExtensionMdl means that the pages are locked. When locking fails the list is freed
// and the pointer cleared, so unlockExtensionPages does not unlock pages that were not locked.
void VLKernelDevice::lockExtensionPages() {
  mpExtensionMdl = IoAllocateMdl(this, sizeof(VLKernelDevice), FALSE, FALSE, nullptr);
  if (mpExtensionMdl != nullptr && !NT_SUCCESS(MmProbeAndLockPages(mpExtensionMdl, KernelMode, IoModifyAccess))) {
    IoFreeMdl(mpExtensionMdl);
    mpExtensionMdl = nullptr;
  }
}

void VLKernelDevice::unlockExtensionPages() {
  if (mpExtensionMdl != nullptr) {
    MmUnlockPages(mpExtensionMdl);
    IoFreeMdl(mpExtensionMdl);
    mpExtensionMdl = nullptr;
  }
}

// The start state leaves kMainThreadPending once, by one compare-exchange. If abandonMainThread
// got there first, the thread returns 0 and does not enter the message loop.
LONG_PTR VLKernelDevice::mainThreadEntry(Core::VnThread* thread) {
  LONG expected = kMainThreadPending;
  if (!mMainThreadStart.compare_exchange_strong(expected, kMainThreadRunning, std::memory_order_acq_rel)) {
    return 0;
  }
  return threadMain(thread);
}

void VLKernelDevice::abandonMainThread() {
  LONG expected = kMainThreadPending;
  if (mMainThreadStart.compare_exchange_strong(expected, kMainThreadAbandoned, std::memory_order_acq_rel)) {
    return;
  }
  // It started just now: it opens its loop at once, and ends it when asked.
  while (!mpMainThread->isAcceptingMessages() && mpMainThread->isRunning()) {
    // Stopping the messages must wait until the loop accepts them. The isRunning test ends the
    // wait if the thread has already finished.
    threadSleep(1);
  }
  mpMainThread->stopMessaging();
}

LONG_PTR VLKernelDevice::threadMain(Core::VnThread* thread) {
  thread->runMessageLoop(nullptr, nullptr, idleHook, this, kIdleTimeoutMs);
  return 0;
}

void VLKernelDevice::onIdle() {
  if (mpMainThread == nullptr || !mpMainThread->isCurrent()) {
    Core::debugPrint("ALERT !! %s MUST run in MainThread\n", "VLKernelDevice::onIdle");
  }
  Core::debugPrint("-----01 on idle-----\n");
}

// Disabling with clearLink frees the link name, and the empty string makes later calls return
// early. After that the interface can't be enabled again through this method, so a caller that
// means to re-enable it must leave clearLink false.
void VLKernelDevice::enableDeviceInterface(bool enable, bool clearLink) {
  if (mDeviceLinkUnicodeString.Buffer == nullptr || mDeviceLinkUnicodeString.Length == 0) {
    Core::debugPrint("%s mDeviceLinkUnicodeString is null or empty\n", "VLKernelDevice::enableDeviceInterface");
    return;
  }
  IoSetDeviceInterfaceState(&mDeviceLinkUnicodeString, enable ? TRUE : FALSE);
  if (!enable && clearLink) {
    Core::debugPrint("%s Clear symbolic link\n", "VLKernelDevice::enableDeviceInterface");
    RtlFreeUnicodeString(&mDeviceLinkUnicodeString);
    mDeviceLinkUnicodeString.Length = 0;
  }
}

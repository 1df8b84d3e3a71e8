// The end of the function device: surprise removal, REMOVE_DEVICE and the post-action that deletes the object.
#include "engine/DriverDispatchData.h"
#include "frame/DispatchGate.h"
#include "frame/VLKernelDevice.h"
// After the kernel device, whose headers declare what it uses.
#include "engine/VLDevice.h"
#include "frame/VlDriverSM.h"
#include "nt/KeWait.h"
#include "vncore/Trace.h"
#include "vncore/VnThread.h"

namespace {

// Ten waits of 2000 ms each bound the wait for outstanding I/O to about 20 seconds; after that
// finalize logs the count and goes on.
constexpr int kRemoveWaits = 10;
constexpr LONGLONG kRemoveWaitMs = 2000;

bool waitForRemoveEvent(KEVENT& event) {
  LARGE_INTEGER timeout;
  // A negative value is a relative timeout in units of 100 ns: 2000 ms * 10000 gives 20,000,000
  // units, or two seconds.
  timeout.QuadPart = -kRemoveWaitMs * 10000;
  for (int attempt = 0; attempt < kRemoveWaits; ++attempt) {
    // A timeout returns STATUS_TIMEOUT, which NT_SUCCESS would accept, so the result is compared
    // with STATUS_SUCCESS itself.
    if (KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, &timeout) == STATUS_SUCCESS) {
      return true;
    }
  }
  return false;
}

}  // namespace

void VLKernelDevice::surpriseRemovalPreparation() {
  Core::TraceScope trace(0, "VLKernelDevice::surpriseRemovalPreparation", this);
  detachAudioClients(true);
  notifyMidiDetach();
  if (m_pcDevice != nullptr) {
    m_pcDevice->stopStreaming(1, "surpriseRemovalPreparation");
  }
  abortPipes();
  markStopped();
  enableDeviceInterface(false, true);
}

// Stops everything that uses the pipes and children, then sends the IRP down. The object itself
// stays alive, because the caller still holds it through data; finalize deletes it as the
// post-action.
void VLKernelDevice::handlePnpRemove(DriverDispatchData& data) {
  Core::debugPrint("IRP_MN_REMOVE_DEVICE\n");
  checkNotMainThread("VLKernelDevice::handlePnpRemove");
  mRemoving = 1;
  detachAudioClients(true);
  if (m_pcDevice != nullptr) {
    m_pcDevice->deviceUnplugged();
  }
  cancelMidiIrps();
  freeMidiIrpPool();
  abortPipes();
  markStopped();
  destroyChildren();
  ioDecrement();
  mRemoved = 1;
  // The status is set before passDown, because the IRP belongs to the lower driver once it has
  // been sent.
  data.mpIrp->IoStatus.Status = STATUS_SUCCESS;
  passDown(data.mpIrp);
  // This is the second count given back here, and it goes only after passDown has returned, so the
  // device stays counted while the IRP is on its way.
  ioDecrement();
  data.mpPostAction = finalize;
}

void VLKernelDevice::finalize(DriverDispatchData* data) {
  VLKernelDevice* device = data->mpKernelDevice;
  Core::TraceScope trace(0, "VLKernelDevice::finalize", device);
  device->checkNotMainThread("VLKernelDevice::finalize");
  if (!waitForRemoveEvent(device->mRemoveEvent)) {
    Core::debugPrint("%s I/O count still %d, deleting the device\n", "VLKernelDevice::finalize",
                     static_cast<int>(device->ioCount()));
  }
  // From here no request reaches the device model, the shared block or the children: the requests inside leave
  // first, later ones are refused until the device has gone.
  DispatchGate gate(device->mHeader.mDispatchGate);
  gate.close();
  device->releaseBusInterface();
  device->shutdown();
  if (device->m_pLowerDriver != nullptr) {
    IoDetachDevice(device->m_pLowerDriver);
    device->m_pLowerDriver = nullptr;
  }
  // The thread is told to stop and then joined before the header is cleared and the destructor
  // runs, so it cannot touch a half-destroyed device.
  if (Core::VnThread* mainThread = device->mpMainThread) {
    mainThread->stopMessaging();
    mainThread->join(nullptr);
    device->mpMainThread = nullptr;
    mainThread->release();
  }
  // The pointer is read now because clearHeader and the destructor follow, and IoDeleteDevice
  // still needs it as the last step.
  PDEVICE_OBJECT deviceObject = device->mHeader.mpDeviceObject;
  device->mHeader.clearHeader();
  gate.markTornDown();
  device->~VLKernelDevice();
  gate.drainRefused();
  IoDeleteDevice(deviceObject);
}

// Tears down in dependency order: the thread bank and clients stop first, then the work thread
// ends, then the settings are saved, and only then does the model go.
void VLKernelDevice::shutdown() {
  Core::TraceScope trace(0, "VLKernelDevice::shutdown", this);
  Core::debugPrint("MainThread:%p\n", static_cast<void*>(mpMainThread));
  if (m_pcDevice != nullptr) {
    m_pcDevice->stopThreadBank();
  }
  enableDeviceInterface(false, true);
  detachAudioClients(true);
  mWorkThread.term();
  // The settings must be written while the model exists, since it owns the route tables and mixer
  // data that persistSettings saves.
  if (m_pcDevice != nullptr && mSettings.isOpen()) {
    persistSettings();
  }
  delete m_pcDevice;
  m_pcDevice = nullptr;
  if (mpDriverBlock != nullptr) {
    VlDriverSM::term(mpDriverBlock);
    mpDriverBlock = nullptr;
  }
  unlockExtensionPages();
}

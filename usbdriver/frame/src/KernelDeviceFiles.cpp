// Client files on the function device: creates, cleanups and closes go to the client-file handlers with this
// device as their host.
#include "engine/DriverDispatchData.h"
#include "engine/VLDevice.h"
#include "engine/VLDeviceFile.h"
#include "frame/ClientFiles.h"
#include "frame/VLKernelDevice.h"
#include "vncore/Trace.h"

// What the client-file handlers need of a VLKernelDevice. Stream files and control slots are the device model's;
// the handlers reach them only while the model exists.
class KernelDeviceFileHost final : public ClientFileHost {
 public:
  explicit KernelDeviceFileHost(VLKernelDevice& device) : mDevice(device) {}

  bool isPoweredDown() const override { return mDevice.mPoweredDown != 0; }
  bool hasDevice() const override { return mDevice.m_pcDevice != nullptr; }
  bool canAcceptIoRequests() const override { return mDevice.canAcceptIoRequests(); }
  // Without a device model this and hasHardwareFailure answer false, so a false does not show that
  // a device is there; hasDevice does.
  bool isInFirmwareUpdateMode() const override {
    return mDevice.m_pcDevice != nullptr && mDevice.m_pcDevice->isInFirmwareUpdateMode() != 0;
  }
  bool hasHardwareFailure() const override {
    return mDevice.m_pcDevice != nullptr && mDevice.m_pcDevice->hasHardwareFailure() != 0;
  }
  void checkNotMainThread(const char* who) const override { mDevice.checkNotMainThread(who); }
  VlDriverSM* driverBlock() const override { return mDevice.mpDriverBlock; }

  // Uses the model without a test, as do the three methods after it, so hasDevice must hold before
  // the call.
  PVOID createStreamFile(KeFile& file, ULONG streamType) override {
    return mDevice.m_pcDevice->createFile(&file, streamType, 0);
  }
  // The pointer is cast back unchecked, so it must be a VLDeviceFile of this model.
  void deleteStreamFile(PVOID deviceFile) override {
    mDevice.m_pcDevice->deleteFile(static_cast<VLDeviceFile*>(deviceFile));
  }
  PVOID createControlSlot(KeFile& file) override { return mDevice.m_pcDevice->createControlSlot(&file); }
  // As with stream files, the cast is unchecked: only a ControlFileRecord may be passed.
  void releaseControlSlot(PVOID slot) override {
    mDevice.m_pcDevice->releaseControlSlot(static_cast<ControlFileRecord*>(slot));
  }
  // Unlike the methods above, this one allows for a missing model and then does nothing. Otherwise
  // it gives back the level meter attaches counted in the file before the async port hears of the
  // close.
  void onFileClosing(KeFile& file, PFILE_OBJECT fileObject) override {
    if (mDevice.m_pcDevice != nullptr) {
      mDevice.m_pcDevice->releaseLevelInfo(file.mLevelMeterAttaches);
      mDevice.m_pcDevice->asyncPort().onDriverFileClosed(fileObject);
    }
  }

  LONG ioIncrement() override { return mDevice.ioIncrement(); }
  LONG ioDecrement() override { return mDevice.ioDecrement(); }

 private:
  // Not owned; the device must outlive the host.
  VLKernelDevice& mDevice;
};

// The host lives on the stack for this one call, so no pointer to it may be kept afterwards. The
// handler gets the stack location and not the IRP, which is not completed here.
NTSTATUS VLKernelDevice::onCreate(DriverDispatchData& data) {
  KernelDeviceFileHost host(*this);
  return clientFileCreate(host, IoGetCurrentIrpStackLocation(data.mpIrp));
}

// Cleanup comes when the last handle to the file object is closed; I/O on it may still be
// outstanding.
NTSTATUS VLKernelDevice::onCleanup(DriverDispatchData& data) {
  KernelDeviceFileHost host(*this);
  return clientFileCleanup(host, IoGetCurrentIrpStackLocation(data.mpIrp));
}

// Close comes after cleanup, once the last reference to the file object is gone.
NTSTATUS VLKernelDevice::onClose(DriverDispatchData& data) {
  KernelDeviceFileHost host(*this);
  return clientFileClose(host, IoGetCurrentIrpStackLocation(data.mpIrp));
}

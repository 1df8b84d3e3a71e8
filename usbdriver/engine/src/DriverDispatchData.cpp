/*
 * Resolves the device object of a request to the kernel device behind it, and to the audio or MIDI
 * sub-device where there is one. The constructor chooses by DeviceType; an unknown type or a
 * missing extension resolves nothing. releaseLockEarly gives up the dispatch lock before the
 * object's life ends.
 */
#include "engine/DriverDispatchData.h"

#include "engine/KeDeviceExtension.h"
#include "frame/KeDispatchLock.h"
#include "frame/VLKernelDevice.h"

DriverDispatchData::DriverDispatchData(PDEVICE_OBJECT deviceObject, PIRP irp)
    : mpDeviceObject(deviceObject), mpIrp(irp) {
  if (deviceObject == nullptr || deviceObject->DeviceExtension == nullptr) {
    return;
  }
  void* extension = deviceObject->DeviceExtension;
  switch (deviceObject->DeviceType) {
    case kKernelDeviceType:
      // Through the header, which finalize clears: a request to a removed device finds no owner.
      mpKernelDevice = static_cast<KeDeviceExtension*>(extension)->mpKernelDevice;
      break;
    case kAudioSubDeviceType:
      mpAudioSubDevice = static_cast<AudioSubDevice*>(extension);
      // The same address is read as both types, so a sub-device must begin with a
      // KeDeviceExtension.
      mpKernelDevice = static_cast<KeDeviceExtension*>(extension)->mpKernelDevice;
      break;
    case kMidiSubDeviceType:
      mpMidiSubDevice = static_cast<MidiSubDevice*>(extension);
      mpKernelDevice = static_cast<KeDeviceExtension*>(extension)->mpKernelDevice;
      break;
    default:
      break;
  }
  if (mpKernelDevice != nullptr) {
    mpKernelDevice->checkNotMainThread("DriverDispatchData::DriverDispatchData");
  }
}

void DriverDispatchData::releaseLockEarly() {
  // The exchange hands the lock to one caller only; a second call gets null and does not unlock
  // again.
  KeDispatchLock* lock = mpLock.exchange(nullptr, std::memory_order_acq_rel);
  if (lock != nullptr) {
    lock->unlock();
  }
}

/*
 * Tracks whether the USB device still answers and what is left of its configuration. Two probes
 * read the device descriptor and pass a failure to onHardwareDeviceFailure, which records it in
 * the stream state unless a driver setup is active; both look at that record first and save the
 * read when it already answers them. Unconfiguring drops the endpoints and pipes, and the
 * configuration list has a fallback entry for a device that gave none.
 */
#include "engine/KernelDeviceLink.h"
#include "engine/UsbConfiguration.h"
#include "engine/VLDevice.h"
#include "vncore/Trace.h"

// Only STATUS_NO_SUCH_DEVICE counts as gone; any other read error, or no kernel device to ask,
// still answers true. During a setup the loss is not recorded, so the next call reads the
// descriptor again.
bool VLDevice::isDevicePresent() {
  if (mStream.hasHardwareFailure() != 0 && mStream.hardwareFailureStatus() == STATUS_NO_SUCH_DEVICE) {
    Core::debugPrint("VLDevice::isDevicePresent mDeviceHardwareFailureStatus==STATUS_NO_SUCH_DEVICE\n");
    return false;
  }
  DeviceDescriptorRecord descriptor;
  if (m_cKernelDevice == nullptr || m_cKernelDevice->readDeviceDescriptor(descriptor) != STATUS_NO_SUCH_DEVICE) {
    return true;
  }
  onHardwareDeviceFailure(STATUS_NO_SUCH_DEVICE);
  Core::debugPrint("VLDevice::isDevicePresent USB Device seems to be gone\n");
  return false;
}

// Stricter than isDevicePresent: any status but success is reported as a hardware failure.
void VLDevice::checkDeviceConnected() {
  if (mStream.hasHardwareFailure() != 0 || m_cKernelDevice == nullptr) {
    return;
  }
  DeviceDescriptorRecord descriptor;
  const NTSTATUS status = m_cKernelDevice->readDeviceDescriptor(descriptor);
  if (status != STATUS_SUCCESS) {
    Core::debugPrint("VLDevice::checkDeviceConnected - readDeviceDescriptor ntStatus:%08X\n",
                     static_cast<unsigned>(status));
    onHardwareDeviceFailure(status);
  }
}

UCHAR VLDevice::isSetupActive() const {
  if (m_cKernelDevice == nullptr) {
    return mbSetupActive;
  }
  return m_cKernelDevice->driverSetupActive() ? 1 : 0;
}

void VLDevice::onHardwareDeviceFailure(NTSTATUS status) {
  if (isSetupActive() != 0) {
    Core::debugPrint("VLDevice::onHardwareDeviceFailure - ignore during installation\n");
    return;
  }
  mStream.recordHardwareFailure(status);
}

// The mixed bulk service tests its pipes for null before using them, so clearing them here also
// keeps it from starting work on them.
void VLDevice::onUnconfigure() {
  mZv.stop();
  mAsyncPort.clearEndpoints();
  mPipes.clearInterfaces();
  mPipes.setPipe(StreamPipe::bulkIn, nullptr);
  mPipes.setPipe(StreamPipe::bulkOut, nullptr);
  mPipes.setPipe(StreamPipe::isocIn, nullptr);
  mPipes.setPipe(StreamPipe::feedback, nullptr);
  mPipes.setPipe(StreamPipe::keepAlive, nullptr);
  mPipes.setPipe(StreamPipe::isocOut, nullptr);
  mInterruptAudioIn.onUnconfigure();
  mInterruptAudioOut.onUnconfigure();
  mPipes.setPipe(StreamPipe::interruptIn, nullptr);
  mPipes.setPipe(StreamPipe::interruptOut, nullptr);
}

ULONG VLDevice::setUsb2HubConnected() {
  mbUsb2HubConnected = 1;
  return 2;
}

UsbConfiguration* VLDevice::getConfigDescriptor(ULONG index) {
  if (index == 0 && mConfigurations.count() == 0) {
    Core::debugPrint("FATAL: no config descriptor mDeviceDescriptor.m_uNumConfigurations:%d\n",
                     static_cast<int>(mDeviceDescriptor.bNumConfigurations));
    mDeviceDescriptor.bNumConfigurations = 0;
    return mpFallbackConfiguration;
  }
  // Checked while still unsigned: an index of 0xFFFFFFFF would turn into -1 in the cast below.
  if (index >= static_cast<ULONG>(ObjectList::kCapacity)) {
    return nullptr;
  }
  return static_cast<UsbConfiguration*>(mConfigurations.at(static_cast<LONG>(index)));
}

bool VLDevice::addConfiguration(UsbConfiguration* configuration) {
  return mConfigurations.add(configuration);
}

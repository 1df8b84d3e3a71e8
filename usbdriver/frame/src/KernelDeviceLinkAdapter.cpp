/*
 * Gives the engine a narrow way into the kernel device: nearly every call goes straight to mOwner,
 * its settings or its work thread, and the adapter adds little state of its own. Settings are
 * changed in place through references, while checking and saving them are separate calls. Work
 * that must run elsewhere is queued to the work thread or posted to the main thread. Locking, I/O
 * counting and the streaming-done code all act on the owner's members, so they are shared with the
 * owner's own code.
 */
#include "frame/KernelDeviceLinkAdapter.h"

#include "IoControlHandlers.h"
#include "frame/UsbCallSync.h"
#include "frame/VLKernelDevice.h"
// After the kernel device, whose headers declare what it uses.
#include "engine/VLDevice.h"
#include "vncore/VnThread.h"

void KernelDeviceLinkAdapter::dispatchLock(const char* holder) {
  mOwner.mutexAcquire(holder);
}

// Passes the current holder's name back, so the name check in mutexRelease finds no mismatch. The
// calling thread must own the lock.
void KernelDeviceLinkAdapter::dispatchUnlock() {
  mOwner.mutexRelease(mOwner.lockHolder());
}

NTSTATUS KernelDeviceLinkAdapter::readDeviceDescriptor(DeviceDescriptorRecord& destination) {
  // The leading :: selects the free function; without it the name would mean this method.
  return ::readDeviceDescriptor(mOwner.lowerDriver(), destination);
}

void KernelDeviceLinkAdapter::dispatchHandleStreamBroken() {
  mOwner.dispatchHandleStreamBroken();
}

LONG KernelDeviceLinkAdapter::ioIncrement() {
  return mOwner.ioIncrement();
}

LONG KernelDeviceLinkAdapter::ioDecrement() {
  return mOwner.ioDecrement();
}

// Covers a pending and a surprise removal only. canAcceptIoRequests is stricter and also looks at
// the started, removed, removing and stop-pending flags.
bool KernelDeviceLinkAdapter::isRemovalInProgress() const {
  return mOwner.mRemovePending != 0 || mOwner.m_bSurpriseRemovalCalled != 0;
}

bool KernelDeviceLinkAdapter::driverSetupActive() const {
  return mOwner.driverSetupActive();
}

DeviceSettings& KernelDeviceLinkAdapter::deviceSettings() {
  return mOwner.mSettings.mSettings;
}

const DeviceCapabilities& KernelDeviceLinkAdapter::capabilities() const {
  return mOwner.mSettings.mCapabilities;
}

void KernelDeviceLinkAdapter::persistSettings() {
  mOwner.persistSettings();
}

void KernelDeviceLinkAdapter::validateSettings() {
  mOwner.mSettings.validate();
}

ULONG KernelDeviceLinkAdapter::streamingModeSetting() const {
  return mOwner.mSettings.mStreamingMode;
}

// Validation runs after the store and may change the value, so the caller should go on with the
// returned mode and not with the one it passed.
ULONG KernelDeviceLinkAdapter::setStreamingModeSetting(ULONG mode) {
  mOwner.mSettings.mStreamingMode = mode;
  mOwner.mSettings.validate();
  return mOwner.mSettings.mStreamingMode;
}

NTSTATUS KernelDeviceLinkAdapter::deviceRequest(UCHAR direction, UCHAR type, UCHAR recipient, UCHAR request,
                                                USHORT value, USHORT index, PVOID buffer, ULONG& length,
                                                bool pauseStreaming, ULONG retries, bool allowInFailure) {
  return mOwner.deviceRequest(direction, type, recipient, request, value, index, buffer, length, pauseStreaming,
                              retries, allowInFailure);
}

bool KernelDeviceLinkAdapter::setSampleFrequency(UsbEndpoint* pipeA, UsbEndpoint* pipeB, UsbEndpoint* pipeC,
                                                 ULONG rate) {
  // The capabilities come from the owner's settings, so the engine names only pipes and rate.
  return mOwner.setSampleFrequency(pipeA, pipeB, pipeC, rate, mOwner.mSettings.mCapabilities);
}

ULONG KernelDeviceLinkAdapter::getSampleFrequency(UsbEndpoint* pipeA, UsbEndpoint* pipeB, UsbEndpoint* pipeC) {
  return mOwner.getSampleFrequency(pipeA, pipeB, pipeC, mOwner.mSettings.mCapabilities);
}

bool KernelDeviceLinkAdapter::setPipeTransferSize(UsbEndpoint* pipe, ULONG size) {
  return mOwner.setPipeTransferSize(pipe, size);
}

void KernelDeviceLinkAdapter::selectAlternateSetting(bool streaming, UsbInterface* interface, UsbEndpoint* pipe) {
  mOwner.selectAlternateSetting(streaming, interface, pipe);
}

bool KernelDeviceLinkAdapter::queueWork(UCHAR command, const char* origin) {
  return mOwner.mWorkThread.queueCmd(command, origin);
}

// Code 0 means that nothing is pending. Without this reset the next registerStreamingDoneWork
// would log a replacement, and onStreamingDone would act on the old code.
void KernelDeviceLinkAdapter::clearStreamingDone() {
  mOwner.mStreamingDoneCode = 0;
  mOwner.mpszStreamingDoneOrigin = "";
}

// The device is marked stopped first, so that the start begins from that state. No result is
// passed on.
void KernelDeviceLinkAdapter::restartDevice() {
  mOwner.markStopped();
  mOwner.startDevice();
}

void KernelDeviceLinkAdapter::resetPortAndReconfigure() {
  mOwner.resetPortAndReconfigure();
}

void KernelDeviceLinkAdapter::deconfigureDevice() {
  mOwner.deconfigureDevice();
}

void KernelDeviceLinkAdapter::holdMidiUrbs() {
  mOwner.holdMidiUrbs();
}

void KernelDeviceLinkAdapter::releaseMidiUrbs() {
  mOwner.releaseMidiUrbs();
}

bool KernelDeviceLinkAdapter::hasMainThread() const {
  return mOwner.mpMainThread != nullptr;
}

// False covers both a missing main thread and a call that returned 0.
bool KernelDeviceLinkAdapter::postToMainThread(LONG_PTR (*function)(void*), void* argument) {
  return mOwner.mpMainThread != nullptr && mOwner.mpMainThread->call(function, argument) != 0;
}

void KernelDeviceLinkAdapter::surpriseRemovalPreparation() {
  mOwner.surpriseRemovalPreparation();
}

void KernelDeviceLinkAdapter::prepareDeviceControls() {
  IoControlHandlers::prepareDeviceControls(mOwner);
}

// The old configuration is given up before the new one is tried, so a failure status does not mean
// that the old one is still in place.
NTSTATUS KernelDeviceLinkAdapter::reconfigureDevice() {
  mOwner.deconfigureDevice();
  return mOwner.configureDevice(false);
}

VostrelChannelMap* KernelDeviceLinkAdapter::channelMap() {
  return &mOwner.mSettings.mChannelMap;
}

// The ring view is passed by address and belongs to the caller.
void KernelDeviceLinkAdapter::servicePeriod(VLDevice&, const AudioSMView& inputRing) {
  mOwner.servicePeriod(0, &inputRing);
}

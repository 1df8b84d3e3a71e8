// The work thread's commands and the recovery of a broken stream, each under the dispatch lock.
#include "devices/StreamControlLists.h"
#include "frame/AudioSubDevice.h"
#include "frame/DriverIdentity.h"
#include "frame/KeDispatchLock.h"
#include "frame/KernelDeviceWorkCommands.h"
#include "frame/UsbCallSync.h"
#include "frame/VLKernelDevice.h"
#include "frame/VendorOrClassRequest.h"
// After the kernel device, whose headers declare what it uses.
#include "engine/VLDevice.h"
#include "engine/VLDeviceFile.h"
#include "nt/DeviceInterface.h"
#include "vncore/Trace.h"

namespace {

// The client notification of a broken stream, which the audio child's client answers.
constexpr std::uint32_t kStcStreamBroken = 2;

}  // namespace

// The work thread passes the device as context. The dispatch lock is held for the whole command,
// so the handlers called from here run under it and do not take it themselves.
void VLKernelDevice::onDoThreadedWork(UCHAR command, PVOID context) {
  auto* device = static_cast<VLKernelDevice*>(context);
  KeDispatchLock lock(device, "VLKernelDevice::onDoThreadedWork");
  // Handled ahead of the checks below, so neither a missing model nor a device that refuses
  // requests holds it back.
  if (command == kWorkCycleAfterPowerUp) {
    device->cycleAfterPowerUp();
    return;
  }
  VLDevice* model = device->m_pcDevice;
  // A command may have waited in the queue while the device changed; it is then dropped without a
  // report.
  if (model == nullptr || model->isInFirmwareUpdateMode() != 0 || !device->canAcceptIoRequests()) {
    return;
  }
  switch (command) {
    case kWorkResetZvInPipe:
      // The command can arrive after the stream has stopped, and then there is no running pipe to
      // reset.
      if (model->isStreamingStarted() != 0) {
        model->zv().resetInPipe(true);
      }
      break;
    case kWorkRestartStream:
      device->restartStream();
      break;
    case kWorkCallReplug:
      device->callReplug();
      break;
    case kWorkStopStreamAfterHwError:
      Core::debugPrint("WORK_STOP_STREAM_AFTER_HW_ERROR\n");
      model->stopStreaming(1, "WORK_STOP_STREAM_AFTER_HW_ERROR");
      break;
    case kWorkInitRecovery:
      device->initRecovery();
      break;
    default:
      break;
  }
}

// Stops and starts the stream. The port is touched only if the device no longer reports itself
// present: Trellis-compatible models get a port reset and a new configuration, others a port
// cycle.
void VLKernelDevice::restartStream() {
  if (!canAcceptIoRequests() || m_pcDevice->hasHardwareFailure() != 0) {
    return;
  }
  Core::debugPrint("DO_WORK_RESTART_STREAM init\n");
  m_pcDevice->stopStreaming(1, "DO_WORK_RESTART_STREAM");
  if (!m_pcDevice->isDevicePresent()) {
    if (m_pcDevice->isTrellisCompatible()) {
      resetPortAndReconfigure();
    } else {
      cyclePort();
    }
  }
  m_pcDevice->startStreaming();
  Core::debugPrint("DO_WORK_RESTART_STREAM done\n");
}

// Sends the vendor reset to the device. The stream is stopped in any case, and the device state is
// tested again before the request goes out.
void VLKernelDevice::callReplug() {
  m_pcDevice->stopStreaming(1, "WORK_CALL_REPLUG");
  if (!canAcceptIoRequests()) {
    return;
  }
  Core::debugPrint("RESET REQUEST TO DEVICE\n");
  constexpr UCHAR kUpperReset = 'R';
  constexpr UCHAR kLowerReset = 'r';
  constexpr ULONG kResetRetries = 3;
  // The device identity decides the letter: devices on the list take the upper-case request, all
  // others the lower-case one.
  const UCHAR request =
      isListed(StreamControlLists::kUpperResetRequest, m_pcDevice->identity()) ? kUpperReset : kLowerReset;
  ULONG length = 0;
  // The last argument lets the reset through even when the model has a hardware failure on record.
  // Streaming is already stopped, so no pause is requested, and three retries allow up to four
  // attempts.
  deviceRequest(control::kHostToDevice, control::kVendor, control::kToDevice, request, 0, 0, nullptr, length, false,
                kResetRetries, true);
}

// Starts keep failing: the stored settings are read again and saved, and the device configured afresh.
void VLKernelDevice::initRecovery() {
  Core::debugPrint("...init recovery\n");
  m_pcDevice->stopStreaming(1, "WORK_INIT_RECOVERY");
  loadSettingsWithRoutes();
  saveSettingsWithRoutes();
  deconfigureDevice();
  configureDevice(false);
  m_pcDevice->startStreaming();
  Core::debugPrint("WORK_INIT_RECOVERY done\n");
}

// Stops the stream, probes the device and picks the mildest recovery that fits: a new
// configuration, a port reset, or a reset request after repeated breaks. Clients are resumed only
// on the paths that reach the end.
void VLKernelDevice::dispatchHandleStreamBroken() {
  KeDispatchLock lock(this, "VLKernelDevice::dispatchHandleStreamBroken");
  Core::debugPrint("VLKernelDevice::handleStreamBroken\n");
  if (m_pcDevice == nullptr) {
    return;
  }
  if (m_bSurpriseRemovalCalled != 0) {
    Core::debugPrint("...m_bSurpriseRemovalCalled\n");
    return;
  }
  m_pcDevice->stopStreaming(1, "VLKernelDevice::dispatchHandleStreamBroken");
  // 18 bytes is the size of a USB device descriptor. Only the status of the read matters, as a
  // sign that the device still answers; the contents are not used.
  UCHAR probe[18] = {};
  const NTSTATUS status = readDeviceDescriptor(probe);
  if (!NT_SUCCESS(status)) {
    Core::debugPrint("WORK_HANDLE_STREAM_BROKEN - device seems to be gone\n");
    // A Trellis-compatible device that fails to answer may come back after a port reset.
    // STATUS_NO_SUCH_DEVICE rules that out, so the failure is recorded instead, as for all other
    // models.
    if (m_pcDevice->isTrellisCompatible() && status != STATUS_NO_SUCH_DEVICE) {
      resetPortAndReconfigure();
    } else {
      m_pcDevice->onHardwareDeviceFailure(status);
    }
    return;
  }
  constexpr LONG kBreaksBeforeReplug = 10;
  // The count is taken first, so breaks are counted for every model, though only
  // Trellis-compatible ones go on to the replug. It is cleared before the command is queued, so
  // the next series starts afresh.
  if (m_pcDevice->countStreamBreak() > kBreaksBeforeReplug && m_pcDevice->isTrellisCompatible()) {
    m_pcDevice->clearStreamBreakCount();
    // Queued rather than called, so the reset runs on the work thread as a command of its own,
    // after this function has released the lock.
    mWorkThread.queueCmd(kWorkCallReplug, "dispatchHandleStreamBroken");
    return;
  }
  if (isListed(StreamControlLists::kPortResetAfterBreak, m_pcDevice->identity())) {
    resetPortAndReconfigure();
  } else {
    deconfigureDevice();
    const NTSTATUS configured = configureDevice(false);
    Core::debugPrint("configureDevice returned %08X\n", static_cast<unsigned>(configured));
  }
  resumeClientsAfterBreak();
}

// The stream clients attach again on their own once told of the break (the first attach starts the stream); the
// audio children are attached again when the first child's client answers 1 (as does a device without children).
void VLKernelDevice::resumeClientsAfterBreak() {
  AudioSubDevice* first = mpAudioChildren[0];
  VLDeviceFile* childFile = nullptr;
  if (first != nullptr) {
    ObjectList::Reader files(m_pcDevice->attachedClients());
    for (LONG index = 0; index < files.count() && childFile == nullptr; ++index) {
      auto* file = static_cast<VLDeviceFile*>(files.at(index));
      // Finds the file that stands for the first audio child, by kind and sub-device id. Without a
      // match childFile stays null, and detachOtherFiles is given no file to spare.
      if (file->kind() == VLDeviceFile::kAudioChild && file->subDeviceId() == first->subDeviceId()) {
        childFile = file;
      }
    }
  }
  m_pcDevice->detachOtherFiles(childFile);
  const std::uint32_t answer = first != nullptr ? first->callStcCallback(kStcStreamBroken, 0) : 1;
  if (answer != 1) {
    return;
  }
  Core::debugPrint("WORK_RESUME_MME\n");
  detachAudioClients(false);
  // A client told of the break may already have started the stream again, or the device may have
  // failed meanwhile; in both cases the audio children are left detached.
  if (!canAcceptIoRequests() || m_pcDevice->isStreamingStarted() != 0 || m_pcDevice->hasHardwareFailure() != 0) {
    return;
  }
  ChannelSettings settings = mSettings.mSettings.mChannels;
  for (AudioSubDevice* child : mpAudioChildren) {
    if (child == nullptr) {
      continue;
    }
    Core::debugPrint("WORK_RESUME_MME before attachAudioSubDevice at:%d Hz\n", static_cast<int>(settings.mSampleRate));
    const bool attached = attachAudioSubDevice(child, settings);
    Core::debugPrint("WORK_RESUME_MME attachAudioSubDevice returned:%d at:%d Hz\n", attached ? 1 : 0,
                     static_cast<int>(settings.mSampleRate));
    // A child records the settings only after its attach succeeded, so a failed one keeps its
    // earlier configuration. The loop still goes on to the next child.
    if (attached) {
      child->storeConfiguration(settings);
    }
  }
}

// Brings the device back after a removal was prepared but did not follow: the interface is
// published, the device started, and the stream resumed if clients are still attached.
void VLKernelDevice::revertRemovalPreparation() {
  Core::debugPrint("VLKernelDevice::revertRemovalPreparation\n");
  // A non-empty name means the interface is already registered. Registering again would overwrite
  // the string, whose buffer the system allocated.
  if (mDeviceLinkUnicodeString.Length == 0 &&
      NT_SUCCESS(
          IoRegisterDeviceInterface(mpPhysicalDevice, &kTarvikInterfaceClass, nullptr, &mDeviceLinkUnicodeString))) {
    IoSetDeviceInterfaceState(&mDeviceLinkUnicodeString, TRUE);
  }
  const NTSTATUS started = startDevice();
  Core::debugPrint("startDevice returned %08X\n", static_cast<unsigned>(started));
  if (NT_SUCCESS(started) && m_pcDevice->attachedClientCount() != 0) {
    m_pcDevice->startStreaming();
  }
}

void KernelDeviceLinkAdapter::revertRemovalPreparation() {
  mOwner.revertRemovalPreparation();
}

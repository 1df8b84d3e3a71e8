// The function device's children: created at start, their clients detached and the children deleted at removal.
#include "frame/AudioSubDevice.h"
#include "frame/MidiSubDevice.h"
#include "frame/VLKernelDevice.h"
// After the kernel device, whose headers declare what it uses.
#include "engine/UsbConfiguration.h"
#include "engine/VLDevice.h"
#include "vncore/Trace.h"

namespace {

constexpr ULONG kWholeDeviceId = 1;

}  // namespace

bool VLKernelDevice::isAudioChild(const AudioSubDevice* child) const {
  for (const AudioSubDevice* slot : mpAudioChildren) {
    if (slot != nullptr && slot == child) {
      return true;
    }
  }
  return false;
}

UsbInterface* VLKernelDevice::midiInterface() const {
  if (m_pcDevice == nullptr) {
    return nullptr;
  }
  // The interface the model's selection took for MIDI: the MIDI streaming one, else a vendor-specific one.
  if (UsbInterface* chosen = m_pcDevice->vendorInterface()) {
    return chosen;
  }
  UsbConfiguration* configuration = m_pcDevice->getConfigDescriptor(mSettings.mSettings.mChannels.mConfiguration);
  return configuration != nullptr ? configuration->findMidiStreamingInterface() : nullptr;
}

NTSTATUS VLKernelDevice::createChildren() {
  NTSTATUS status = STATUS_SUCCESS;
  bool midiWanted =
      !m_pcDevice->isTrellisCompatible() || m_pcDevice->hasZvInterface() || m_pcDevice->usesZvRegularMidiInterface();
  if (mSettings.mCapabilities.mHideMidi != 0) {
    Core::debugPrint("USB: Hide MIDI Interface\n");
    midiWanted = false;
  }
  if (midiWanted && mpMidiChild == nullptr && midiInterface() != nullptr) {
    status = MidiSubDevice::create(&mpMidiChild, *this);
  }
  if ((m_pcDevice->hasHardwareFailure() == 0 || mDriverSetupActive != 0) && mpAudioChildren[0] == nullptr) {
    mpAudioChildren[0] = AudioSubDevice::create(kWholeDeviceId, MmeAdapterType_WholeDevice, mpDriverBlock, *this,
                                                "ID01", nullptr, nullptr);
    if (mpAudioChildren[0] == nullptr) {
      status = STATUS_INSUFFICIENT_RESOURCES;
    }
  }
  return status;
}

void VLKernelDevice::detachAudioClients(bool removal) {
  for (AudioSubDevice* child : mpAudioChildren) {
    if (child != nullptr) {
      child->detachClient(removal, true);
    }
  }
}

void VLKernelDevice::destroyChildren() {
  if (MidiSubDevice* midi = mpMidiChild) {
    mpMidiChild = nullptr;
    midi->destroy();
  }
  AudioSubDevice* children[kAudioChildSlots] = {};
  {
    // Once the slots are empty and the guard open again, no period pass reaches a child.
    ChildCallRundown::Closed calls(mChildCalls);
    for (int index = 0; index < kAudioChildSlots; ++index) {
      children[index] = mpAudioChildren[index];
      mpAudioChildren[index] = nullptr;
    }
  }
  for (AudioSubDevice* child : children) {
    if (child != nullptr) {
      child->term();
    }
  }
}

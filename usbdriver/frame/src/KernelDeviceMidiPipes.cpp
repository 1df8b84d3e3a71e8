// The MIDI pipe map: the real configuration, interface and pipe handles behind the small numbers that the MIDI
// child gives its client (1 the configuration, 2 the interface, 3 on the endpoints in list order), and the
// translation of the client's URBs before they go down.
#include <algorithm>

#include "frame/MidiSubDevice.h"
#include "frame/VLKernelDevice.h"
// After the kernel device, whose headers declare what it uses.
#include "engine/UsbConfiguration.h"
#include "engine/UsbEndpoint.h"
#include "engine/UsbInterface.h"
#include "engine/VLDevice.h"

namespace {

constexpr ULONG kConfigurationEntry = 1;
constexpr ULONG kInterfaceEntry = 2;

bool isTranslatedTransfer(USHORT function) {
  return function == URB_FUNCTION_ABORT_PIPE || function == URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER;
}

// The range works because the vendor and class functions for device, interface and endpoint have
// consecutive codes. The two "other" functions lie outside it and are tested one by one.
bool isLinkedControl(USHORT function) {
  return (function >= URB_FUNCTION_VENDOR_DEVICE && function <= URB_FUNCTION_CLASS_ENDPOINT) ||
         function == URB_FUNCTION_CLASS_OTHER || function == URB_FUNCTION_VENDOR_OTHER;
}

}  // namespace

// When the MIDI interface is an audio control one, the streaming interface is expected at the next
// number, for example 1 after 0. If that one is missing or is not MIDI streaming, the result is
// null.
UsbInterface* VLKernelDevice::midiStreamingInterface() const {
  UsbInterface* interface = midiInterface();
  if (interface == nullptr || !interface->isAudioControl()) {
    return interface;
  }
  UsbConfiguration* configuration = interface->configuration();
  UsbInterface* next = configuration != nullptr
                           ? configuration->findInterface(static_cast<UCHAR>(interface->interfaceNumber() + 1))
                           : nullptr;
  return next != nullptr && next->isMidiStreaming() ? next : nullptr;
}

// Returns with the map untouched when there is no configuration handle. Entry 0 is not filled
// here, so a null handle from the client finds no pipe.
void VLKernelDevice::buildMidiPipeMap() {
  UsbInterface* interface = midiStreamingInterface();
  UsbConfiguration* configuration = interface != nullptr ? interface->configuration() : nullptr;
  if (configuration == nullptr || configuration->handle() == nullptr) {
    return;
  }
  mMidiPipeMap[kConfigurationEntry] = configuration->handle();
  mMidiPipeMap[kInterfaceEntry] = interface->handle();
  // Endpoints beyond the end of the map are left out, so the loop can't write past the array.
  const LONG endpoints = std::min<LONG>(interface->endpointCount(), kMidiPipeMapEntries - kMidiFirstPipeEntry);
  for (LONG index = 0; index < endpoints; ++index) {
    const UsbEndpoint* endpoint = interface->endpointAt(index);
    if (endpoint == nullptr) {
      break;
    }
    mMidiPipeMap[kMidiFirstPipeEntry + index] = endpoint->pipeHandle();
  }
}

void VLKernelDevice::clearMidiPipeMap() {
  std::fill(std::begin(mMidiPipeMap), std::end(mMidiPipeMap), nullptr);
}

// A value below the map size is taken as an index, so 3 gives the first endpoint's handle, or null
// if that entry is empty. Larger values are taken as real handles and come back unchanged.
USBD_PIPE_HANDLE VLKernelDevice::mapMidiPipe(USBD_PIPE_HANDLE handle) const {
  const auto value = reinterpret_cast<std::uintptr_t>(handle);
  return value < kMidiPipeMapEntries ? mMidiPipeMap[value] : handle;
}

// Searches the whole configuration, not just the MIDI interface, so a handle of another
// interface's pipe is accepted too.
bool VLKernelDevice::isConfiguredPipe(USBD_PIPE_HANDLE handle) const {
  UsbInterface* midi = midiStreamingInterface();
  const UsbConfiguration* configuration = midi != nullptr ? midi->configuration() : nullptr;
  if (configuration == nullptr || configuration->handle() == nullptr) {
    return false;
  }
  for (LONG index = 0; index < configuration->interfaceCount(); ++index) {
    const UsbInterface* interface = configuration->interfaceAt(index);
    // Step -1 stands for the interface itself; 0 and up are its alternate settings.
    for (LONG alternate = -1; interface != nullptr && alternate < interface->alternateCount(); ++alternate) {
      const UsbInterface* setting = alternate < 0 ? interface : interface->alternateAt(alternate);
      for (LONG at = 0; setting != nullptr && at < setting->endpointCount(); ++at) {
        const UsbEndpoint* endpoint = setting->endpointAt(at);
        if (endpoint != nullptr && endpoint->pipeHandle() == handle) {
          return true;
        }
      }
    }
  }
  return false;
}

// Walks the chain of linked control requests until a transfer, another function or the end. False
// means that the URB must not go down; a null URB gives true.
bool VLKernelDevice::translateUrbPipes(PURB urb) const {
  for (ULONG depth = 0; urb != nullptr; ++depth) {
    // The depth limit ends a chain that links back to itself. The length test makes sure that the
    // header is complete.
    if (depth > kMaxUrbLinks || urb->UrbHeader.Length < sizeof(_URB_HEADER)) {
      return false;
    }
    const USHORT function = urb->UrbHeader.Function;
    if (isTranslatedTransfer(function)) {
      const USHORT needed =
          function == URB_FUNCTION_ABORT_PIPE ? sizeof(_URB_PIPE_REQUEST) : sizeof(_URB_BULK_OR_INTERRUPT_TRANSFER);
      if (urb->UrbHeader.Length < needed) {
        return false;
      }
      // Both records keep the handle at the same place.
      static_assert(offsetof(_URB_PIPE_REQUEST, PipeHandle) == offsetof(_URB_BULK_OR_INTERRUPT_TRANSFER, PipeHandle));
      const USBD_PIPE_HANDLE given = urb->UrbPipeRequest.PipeHandle;
      const USBD_PIPE_HANDLE real = mapMidiPipe(given);
      // Null comes from an empty map entry. An unchanged handle did not go through the map, so it
      // must belong to a pipe of the current configuration.
      if (real == nullptr || (real == given && !isConfiguredPipe(given))) {
        return false;
      }
      // The handle is replaced in the client's own URB, and the walk ends here without following
      // further links.
      urb->UrbPipeRequest.PipeHandle = real;
      return true;
    }
    if (!isLinkedControl(function)) {
      return true;
    }
    if (urb->UrbHeader.Length < sizeof(_URB_CONTROL_VENDOR_OR_CLASS_REQUEST)) {
      // UrbLink may be read only if the record is long enough to contain it.
      return false;
    }
    urb = urb->UrbControlVendorClassRequest.UrbLink;
  }
  return true;
}

// Without a MIDI child there is nothing to hold, and the call does nothing.
void VLKernelDevice::holdMidiUrbs() {
  if (mpMidiChild != nullptr) {
    mpMidiChild->holdUrbs();
  }
}

void VLKernelDevice::releaseMidiUrbs() {
  if (mpMidiChild != nullptr) {
    mpMidiChild->releaseUrbs();
  }
}

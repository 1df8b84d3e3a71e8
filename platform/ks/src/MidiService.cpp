/*
 * Finds a registered filter by name, keeps what is needed to use its MIDI pins, and opens streams
 * on them. A successful open holds references on the port, its pin interface and the device, and
 * creates the allocator and clock that the pins opened afterwards share. openPin derives the
 * stream type from the pin's data flow and leaves the work to openPinAs. Without a successful
 * open, the calls report failure, null or zero.
 */
#include "ks/MidiService.h"

#include <vector>

#include "DmusAllocator.h"
#include "DmusMasterClock.h"
#include "ks/FilterDirectory.h"
#include "ks/FilterPort.h"
#include "nt/ObjectManager.h"

namespace ks {

bool MidiService::open(std::u16string_view name, PDEVICE_OBJECT adapter) {
  // Drops an earlier filter first, so a failed open leaves the service closed, not on the old
  // filter.
  close();
  std::vector<FilterEntry> filters = registeredFilters();
  for (FilterEntry& entry : filters) {
    void* pins = nullptr;
    if (entry.name == name && (adapter == nullptr || entry.device == adapter) &&
        NT_SUCCESS(entry.port->QueryInterface(IID_KsMidiPins, &pins)) && pins != nullptr) {
      mPort = entry.port;
      // The list is released below, so the port and device kept here need references of their own;
      // pins already carries one from QueryInterface.
      mPort->AddRef();
      mPins = static_cast<IMidiPins*>(pins);
      mDevice = entry.device;
      ObReferenceObject(mDevice);
      break;
    }
  }
  releaseFilters(filters);
  if (mPins != nullptr) {
    mAllocator = new DmusAllocator;
    mClock = new DmusMasterClock;
  }
  return mPins != nullptr;
}

void MidiService::close() {
  if (mPins != nullptr) {
    mPins->Release();
    mPins = nullptr;
  }
  if (mPort != nullptr) {
    mPort->Release();
    mPort = nullptr;
  }
  if (mAllocator != nullptr) {
    mAllocator->Release();
    mAllocator = nullptr;
  }
  if (mClock != nullptr) {
    mClock->Release();
    mClock = nullptr;
  }
  if (mDevice != nullptr) {
    ObDereferenceObject(mDevice);
    mDevice = nullptr;
  }
}

const PCFILTER_DESCRIPTOR* MidiService::description() {
  void* view = nullptr;
  if (mPort == nullptr || !NT_SUCCESS(mPort->QueryInterface(IID_KsFilterPort, &view)) || view == nullptr) {
    return nullptr;
  }
  auto* filter = static_cast<IFilterPort*>(view);
  const PCFILTER_DESCRIPTOR* descriptor = nullptr;
  filter->description(&descriptor);
  filter->Release();
  return descriptor;
}

std::unique_ptr<MidiServicePin> MidiService::openPin(ULONG pin, NTSTATUS* status) {
  const PCFILTER_DESCRIPTOR* descriptor = description();
  if (descriptor == nullptr || pin >= descriptor->PinCount) {
    if (status != nullptr) {
      *status = STATUS_INVALID_PARAMETER;
    }
    return nullptr;
  }
  // A pin whose data flows out of the filter is one the client reads, hence capture.
  const bool out = descriptor->Pins[pin].KsPinDescriptor.DataFlow == KSPIN_DATAFLOW_OUT;
  return openPinAs(pin, out ? DMUS_STREAM_MIDI_CAPTURE : DMUS_STREAM_MIDI_RENDER, status);
}

std::unique_ptr<MidiServicePin> MidiService::openPinAs(ULONG pin, DMUS_STREAM_TYPE type, NTSTATUS* status) {
  NTSTATUS result = STATUS_INVALID_PARAMETER;
  std::unique_ptr<MidiServicePin> opened;
  const PCFILTER_DESCRIPTOR* descriptor = description();
  if (mPins != nullptr && descriptor != nullptr && pin < descriptor->PinCount &&
      descriptor->Pins[pin].KsPinDescriptor.DataRangesCount > 0) {
    KSDATAFORMAT format = *descriptor->Pins[pin].KsPinDescriptor.DataRanges[0];
    // Only the header of the range is copied, so a FormatSize meant for a longer range must be cut
    // to match.
    format.FormatSize = sizeof(KSDATAFORMAT);
    MidiPin* stream = nullptr;
    result = mPins->openStream(pin, type, &format, mAllocator, mClock, &stream);
    if (NT_SUCCESS(result)) {
      opened = std::make_unique<MidiServicePin>(stream, mAllocator, type == DMUS_STREAM_MIDI_CAPTURE);
    }
  }
  if (status != nullptr) {
    *status = result;
  }
  return opened;
}

ULONG MidiService::outstandingEvents() {
  return mAllocator != nullptr ? mAllocator->outstandingEvents() : 0;
}

}  // namespace ks

/*
 * Opens pins on a wave-cyclic miniport and counts the open ones per pin id. openPin checks and
 * copies the client's format, claims an instance, asks the miniport for a stream, and wraps the
 * stream, its DMA channel and an optional service group in a WaveCyclicPin. The claim made by
 * takeInstance is given back through pinClosed, either when the open fails later on or from the
 * pin's destructor.
 */
#include "PortWaveCyclic.h"

#include <cstring>

#include "Ports.h"
#include "WaveCyclicPin.h"

namespace ks {
namespace {

constexpr ULONG kLargestFormat = 4096;

}  // namespace

void PortWaveCyclic::Notify(PSERVICEGROUP ServiceGroup) {
  if (ServiceGroup != nullptr) {
    ServiceGroup->RequestService();
  }
}

bool PortWaveCyclic::queryOther(REFIID riid, void** object) {
  if (!IsEqualGUID(riid, IID_KsWavePins)) {
    return false;
  }
  *object = static_cast<IWavePins*>(this);
  return true;
}

PKSDATAFORMAT PortWaveCyclic::copyOf(PKSDATAFORMAT format) {
  // FormatSize is the client's own claim, so it is bounded before it sizes the allocation: it must
  // cover the header and may not exceed 4096, so 5000 yields null.
  if (format == nullptr || format->FormatSize < sizeof(KSDATAFORMAT) || format->FormatSize > kLargestFormat) {
    return nullptr;
  }
  auto* copy = static_cast<PKSDATAFORMAT>(::operator new (format->FormatSize, std::align_val_t{8}, std::nothrow));
  if (copy != nullptr) {
    std::memcpy(static_cast<void*>(copy), format, format->FormatSize);
  }
  return copy;
}

bool PortWaveCyclic::takeInstance(ULONG pin) {
  const PCFILTER_DESCRIPTOR* filter = nullptr;
  if (!NT_SUCCESS(description(&filter)) || filter == nullptr || pin >= filter->PinCount ||
      filter->PinSize < sizeof(PCPIN_DESCRIPTOR)) {
    return false;
  }
  // Entries lie PinSize bytes apart, which may be more than sizeof(PCPIN_DESCRIPTOR), so plain
  // array indexing could land inside the wrong entry.
  const auto* entry = reinterpret_cast<const PCPIN_DESCRIPTOR*>(reinterpret_cast<const BYTE*>(filter->Pins) +
                                                                static_cast<SIZE_T>(pin) * filter->PinSize);
  std::lock_guard guard(mInstancesLock);
  if (mInstances.size() < filter->PinCount) {
    mInstances.resize(filter->PinCount);
  }
  // A maximum of zero, as bridge pins have, refuses every open.
  if (mInstances[pin] >= entry->MaxFilterInstanceCount) {
    return false;
  }
  ++mInstances[pin];
  return true;
}

void PortWaveCyclic::pinClosed(ULONG pin) {
  std::lock_guard guard(mInstancesLock);
  if (pin < mInstances.size() && mInstances[pin] > 0) {
    --mInstances[pin];
  }
}

NTSTATUS PortWaveCyclic::openPin(ULONG pin, BOOLEAN capture, PKSDATAFORMAT format, ULONG notificationMs,
                                 WavePin** out) {
  *out = nullptr;
  PKSDATAFORMAT copy = copyOf(format);
  if (copy == nullptr) {
    return STATUS_INVALID_PARAMETER;
  }
  if (!takeInstance(pin)) {
    ::operator delete (copy, std::align_val_t{8});
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  PMINIPORTWAVECYCLICSTREAM stream = nullptr;
  PDMACHANNEL channel = nullptr;
  PSERVICEGROUP group = nullptr;
  NTSTATUS status = mMiniport->NewStream(&stream, nullptr, NonPagedPool, pin, capture, copy, &channel, &group);
  ::operator delete (copy, std::align_val_t{8});
  // The pin dereferences stream and channel, so success without either counts as failure; a
  // missing group is accepted.
  if (NT_SUCCESS(status) && (stream == nullptr || channel == nullptr)) {
    status = STATUS_UNSUCCESSFUL;
  }
  if (!NT_SUCCESS(status)) {
    // A failing miniport may still have handed out some of the three objects, so each non-null one
    // is released.
    for (IUnknown* held :
         {static_cast<IUnknown*>(stream), static_cast<IUnknown*>(channel), static_cast<IUnknown*>(group)}) {
      if (held != nullptr) {
        held->Release();
      }
    }
    pinClosed(pin);
    return status;
  }
  ULONG framing = 0;
  stream->SetNotificationFreq(notificationMs, &framing);
  auto* opened = new (std::nothrow) WaveCyclicPin(*this, pin, capture != FALSE, stream, channel, group, framing);
  if (opened == nullptr) {
    stream->Release();
    channel->Release();
    if (group != nullptr) {
      group->Release();
    }
    pinClosed(pin);
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  *out = opened;
  return STATUS_SUCCESS;
}

PPORT newPortWaveCyclic() {
  return new (std::nothrow) PortWaveCyclic;
}

}  // namespace ks

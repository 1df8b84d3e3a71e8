/*
 * Serves the port driver as the miniport of the MIDI filter and produces its streams. Init ties
 * the object to its port and a service group, and NewStream refuses to work until a port is set.
 * Two counters, one for capture and one for render, are shared with the streams: NewStream
 * reserves a place before it creates a stream, and the stream gives the place back through
 * streamReleased. Init zeroes both counters, so it has to run before the first stream exists.
 * setAdapter also belongs before NewStream, because each stream receives the adapter pointer as it
 * is at that moment.
 */
#include "wdmmidi/DMusMiniport.h"

#include "wdmmidi/DMusStream.h"
#include "wdmmidi/USBMidiAdapter.h"

NTSTATUS createMiniportDMus(PUNKNOWN* unknown, REFCLSID, PUNKNOWN, POOL_TYPE) {
  if (unknown == nullptr) {
    return STATUS_INVALID_PARAMETER;
  }
  auto* miniport = poolNew<DMusMiniport>();
  if (miniport == nullptr) {
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  // Handed out with a reference of its own, which the caller releases: a port whose Init takes a reference and
  // drops it again on failure must not free the object under the caller.
  miniport->AddRef();
  *unknown = static_cast<IMiniportDMus*>(miniport);
  return STATUS_SUCCESS;
}

DMusMiniport::~DMusMiniport() {
  // A failed Init leaves both this pointer and the port null, so nothing is released twice here.
  if (mpServiceGroup != nullptr) {
    mpServiceGroup->Release();
  }
  if (mpPort != nullptr) {
    mpPort->Release();
  }
  if (mpAdapter != nullptr) {
    // The subdevice is gone: the adapter has nothing left to serve, so it ends its registration here, in the
    // driver's own removal, rather than waiting for the child's notification.
    mpAdapter->detach();
    // The reference from setAdapter keeps the adapter alive through detach, so it is given up
    // last.
    mpAdapter->release();
  }
}

HRESULT DMusMiniport::QueryInterface(REFIID riid, void** object) {
  if (object == nullptr) {
    return STATUS_INVALID_PARAMETER;
  }
  if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, IID_IMiniport) || IsEqualGUID(riid, IID_IMiniportDMus) ||
      IsEqualGUID(riid, IID_IMidiAdapterLink)) {
    *object = static_cast<IMiniportDMus*>(this);
    AddRef();
    return STATUS_SUCCESS;
  }
  *object = nullptr;
  return STATUS_INVALID_PARAMETER;
}

ULONG DMusMiniport::AddRef() {
  return increment();
}

ULONG DMusMiniport::Release() {
  return decrementAndDelete();
}

// The descriptor is a constant with static lifetime; callers get its address and must neither
// change nor free it.
NTSTATUS DMusMiniport::GetDescription(PPCFILTER_DESCRIPTOR* description) {
  *description = const_cast<PPCFILTER_DESCRIPTOR>(&midiFilterDescriptor());
  return STATUS_SUCCESS;
}

NTSTATUS DMusMiniport::DataRangeIntersection(ULONG, PKSDATARANGE, PKSDATARANGE, ULONG, PVOID, PULONG) {
  return STATUS_NOT_IMPLEMENTED;  // the port's own intersection serves the music ranges
}

NTSTATUS DMusMiniport::Init(PUNKNOWN, PRESOURCELIST, PPORTDMUS port, PSERVICEGROUP* serviceGroup) {
  if (serviceGroup != nullptr) {
    *serviceGroup = nullptr;
  }
  mpPort = port;
  mpPort->AddRef();
  mRenderStreams = 0;
  mCaptureStreams = 0;
  NTSTATUS status = PcNewServiceGroup(&mpServiceGroup, nullptr);
  // A success status without a group counts as failure, since the group is dereferenced below.
  if (NT_SUCCESS(status) && mpServiceGroup == nullptr) {
    status = STATUS_INSUFFICIENT_RESOURCES;
  }
  if (NT_SUCCESS(status)) {
    if (serviceGroup != nullptr) {
      *serviceGroup = mpServiceGroup;
      // The group now has two owners: the caller, and this object until its destructor.
      mpServiceGroup->AddRef();
    }
    mpPort->RegisterServiceGroup(mpServiceGroup);
    return status;
  }
  if (mpServiceGroup != nullptr) {
    mpServiceGroup->Release();
    mpServiceGroup = nullptr;
  }
  // Nulling the port also makes NewStream refuse requests after a failed Init.
  mpPort->Release();
  mpPort = nullptr;
  return status;
}

// Nothing to do here: received bytes are announced on the stream's own service group, in
// DMusStream::putInput.
void DMusMiniport::Service() {}

NTSTATUS DMusMiniport::NewStream(PMXF* mxf, PUNKNOWN, POOL_TYPE, ULONG, DMUS_STREAM_TYPE streamType, PKSDATAFORMAT,
                                 PSERVICEGROUP* serviceGroup, PAllocatorMXF allocator, PMASTERCLOCK clock,
                                 PULONGLONG schedulePrefetch) {
  if (mxf == nullptr || allocator == nullptr || clock == nullptr || mpPort == nullptr) {
    return STATUS_INVALID_PARAMETER;
  }
  *mxf = nullptr;
  if (streamType != DMUS_STREAM_MIDI_CAPTURE && streamType != DMUS_STREAM_MIDI_RENDER) {
    return STATUS_INVALID_PARAMETER;
  }
  const bool capture = streamType == DMUS_STREAM_MIDI_CAPTURE;
  volatile LONG& count = capture ? mCaptureStreams : mRenderStreams;
  // One reservation decides: concurrent requests never pass 16.
  if (InterlockedIncrement(&count) > kStreamsPerKind) {
    InterlockedDecrement(&count);
    return STATUS_INVALID_DEVICE_REQUEST;
  }
  DMusStream* stream = DMusStream::create(this, mpAdapter, mPortIndex, capture, allocator, mpPort, clock);
  if (stream == nullptr) {
    // No stream was constructed, so no destructor will return the reserved place.
    InterlockedDecrement(&count);
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  *mxf = stream;
  if (serviceGroup != nullptr) {
    *serviceGroup = stream->serviceGroup();
    // A stream whose group could not be created reports null, which is passed on as it is.
    if (*serviceGroup != nullptr) {
      (*serviceGroup)->AddRef();
    }
  }
  if (schedulePrefetch != nullptr) {
    *schedulePrefetch = 0;
  }
  return STATUS_SUCCESS;
}

// The adapter must not be null. The reference taken here is released in the destructor.
void DMusMiniport::setAdapter(USBMidiAdapter* adapter, ULONG portIndex) {
  adapter->addRef();
  mpAdapter = adapter;
  mPortIndex = portIndex;
}

void DMusMiniport::streamReleased(bool capture) {
  InterlockedDecrement(capture ? &mCaptureStreams : &mRenderStreams);
}

/*
 * Serves as the topology miniport: it ties itself to the adapter in Init and hands the port a
 * filter description kept in mTopology. The adapter and the port's event interface are held by
 * reference from Init on. The adapter also points back at this object, so that link is cut before
 * the adapter is released.
 */
#include "wdmaudio/MMETopology.h"

#include "nt/DbgPrint.h"
#include "wdmaudio/MMEAdapter.h"

MMETopology* MMETopology::create() {
  auto* topology = new MMETopology;
  if (topology != nullptr) {
    topology->AddRef();
  }
  return topology;
}

MMETopology::~MMETopology() {
  if (mpAdapter != nullptr) {
    mpAdapter->setTopology(nullptr);
    mpAdapter->Release();
  }
  releasePortEvents();
}

// Clearing the pointer lets this run again, from the destructor for example, without a second
// Release.
void MMETopology::releasePortEvents() {
  if (mpPortEvents != nullptr) {
    mpPortEvents->Release();
    mpPortEvents = nullptr;
  }
}

HRESULT MMETopology::QueryInterface(REFIID riid, void** object) {
  if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, IID_IMiniport) || IsEqualGUID(riid, IID_IMiniportTopology)) {
    *object = static_cast<IMiniportTopology*>(this);
    AddRef();
    return STATUS_SUCCESS;
  }
  *object = nullptr;
  return STATUS_INVALID_PARAMETER;
}

// Keeps the reference that QueryInterface returned, to be dropped in the destructor. A port
// without the events interface is no error: mpPortEvents just stays as it was and the status is
// unaffected.
NTSTATUS MMETopology::Init(PUNKNOWN adapter, PRESOURCELIST, PPORTTOPOLOGY port) {
  void* found = nullptr;
  const NTSTATUS status =
      adapter != nullptr ? adapter->QueryInterface(IID_IMMEAdapter, &found) : STATUS_INVALID_PARAMETER;
  if (NT_SUCCESS(status) && found != nullptr) {
    mpAdapter = static_cast<MMEAdapter*>(static_cast<IUnknown*>(found));
    void* events = nullptr;
    if (port != nullptr && NT_SUCCESS(port->QueryInterface(IID_IPortEvents, &events))) {
      mpPortEvents = static_cast<PPORTEVENTS>(events);
    }
    mpAdapter->setTopology(this);
  } else if (found != nullptr) {
    static_cast<IUnknown*>(found)->Release();
  }
  mTopology.reset();
  return status;
}

NTSTATUS MMETopology::GetDescription(PPCFILTER_DESCRIPTOR* out) {
  if (mpAdapter == nullptr) {
    if (out != nullptr) {
      *out = nullptr;
    }
    return STATUS_INVALID_DEVICE_STATE;
  }
  DbgPrint("MMETopology(%p)::GetDescription SubDeviceID:%d\n", static_cast<void*>(this),
           static_cast<int>(mpAdapter->getSubDeviceID()));
  *out = const_cast<PPCFILTER_DESCRIPTOR>(mTopology.getDescriptor());
  return STATUS_SUCCESS;
}

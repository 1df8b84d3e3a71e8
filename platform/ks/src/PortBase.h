// What every port of this port class shares: the miniport and the adapter's object that Init keeps, the event list
// interface, and the service view of the filter (ks/FilterPort.h).
#pragma once

#include "Referenced.h"
#include "ks/FilterPort.h"
#include "ks/PortClass.h"

namespace ks {

// The port's own intersection of two ranges: a plain format of the pin's range when they agree.
NTSTATUS defaultIntersection(PKSDATARANGE clientRange, PKSDATARANGE pinRange, ULONG outputLength, PVOID format,
                             PULONG formatLength);

// A derived port supplies initMiniport, and queryOther when it has more interfaces. Init takes
// references on the miniport and the adapter, and letGo gives them back on a failed Init, on
// disconnect or at destruction.
template <class PortInterface, class MiniportInterface>
class PortBase : public PortInterface, public IPortEvents, public IFilterPort, protected Referenced {
 public:
  PortBase(REFIID portIid, REFIID miniportIid, REFCLSID portClass)
      : mPortIid(portIid), mMiniportIid(miniportIid), mPortClass(portClass) {}

  HRESULT QueryInterface(REFIID riid, void** object) override {
    // IUnknown is answered from one fixed base, because COM compares that pointer to tell whether
    // two interfaces belong to the same object.
    if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, IID_IPort) || IsEqualGUID(riid, mPortIid)) {
      *object = static_cast<PortInterface*>(this);
    } else if (IsEqualGUID(riid, IID_IPortEvents)) {
      *object = static_cast<IPortEvents*>(this);
    } else if (IsEqualGUID(riid, IID_KsFilterPort)) {
      *object = static_cast<IFilterPort*>(this);
    } else if (!queryOther(riid, object)) {
      *object = nullptr;
      return STATUS_INVALID_PARAMETER;
    }
    // Counts for each successful branch above, so queryOther must set the pointer without adding a
    // reference itself.
    AddRef();
    return STATUS_SUCCESS;
  }
  ULONG AddRef() override { return addReference(); }
  ULONG Release() override { return releaseReference(); }

  NTSTATUS Init(PDEVICE_OBJECT DeviceObject, PIRP, PUNKNOWN UnknownMiniport, PUNKNOWN UnknownAdapter,
                PRESOURCELIST ResourceList) override {
    // A second Init is refused while a miniport is held, as it would overwrite a referenced
    // pointer.
    if (mMiniport != nullptr || DeviceObject == nullptr || UnknownMiniport == nullptr) {
      return STATUS_INVALID_PARAMETER;
    }
    void* miniport = nullptr;
    if (UnknownMiniport->QueryInterface(mMiniportIid, &miniport) < 0 || miniport == nullptr) {
      return STATUS_INVALID_PARAMETER;
    }
    // QueryInterface has already added the reference that letGo later releases. The field is set
    // before initMiniport, which reaches the miniport through it.
    mMiniport = static_cast<MiniportInterface*>(miniport);
    mDeviceObject = DeviceObject;
    mAdapter = UnknownAdapter;
    if (mAdapter != nullptr) {
      mAdapter->AddRef();
    }
    const NTSTATUS status = initMiniport(UnknownAdapter, ResourceList);
    if (!NT_SUCCESS(status)) {
      // With mMiniport null again, a later Init is accepted.
      letGo();
    }
    return status;
  }

  void AddEventToEventList(PVOID) override {}
  void GenerateEventList(GUID*, ULONG, BOOL, ULONG, BOOL, ULONG) override {}

  REFCLSID portClass() override { return mPortClass; }
  // The adapter's device object, which each open pin references as the pin's file object would.
  PDEVICE_OBJECT deviceObject() const { return mDeviceObject; }
  // The miniport can receive this port in its own Init and may hold it, so waiting for the
  // destructor could leave each keeping the other alive.
  void disconnect() override { letGo(); }
  NTSTATUS description(const PCFILTER_DESCRIPTOR** out) override {
    *out = nullptr;
    if (mMiniport == nullptr) {
      return STATUS_INVALID_DEVICE_STATE;
    }
    PPCFILTER_DESCRIPTOR descriptor = nullptr;
    const NTSTATUS status = mMiniport->GetDescription(&descriptor);
    *out = descriptor;
    return status;
  }
  NTSTATUS intersect(ULONG pin, PKSDATARANGE clientRange, PKSDATARANGE pinRange, ULONG outputLength, PVOID format,
                     PULONG formatLength) override {
    if (mMiniport == nullptr) {
      return STATUS_INVALID_DEVICE_STATE;
    }
    const NTSTATUS status =
        mMiniport->DataRangeIntersection(pin, clientRange, pinRange, outputLength, format, formatLength);
    // Only STATUS_NOT_IMPLEMENTED leaves the choice to the port; any other result, a refusal
    // included, is the miniport's final answer.
    if (status != STATUS_NOT_IMPLEMENTED) {
      return status;
    }
    return defaultIntersection(clientRange, pinRange, outputLength, format, formatLength);
  }

 protected:
  // Finds nothing to release if disconnect came first. A derived class must undo what uses the
  // miniport in its own destructor, which runs before this one.
  ~PortBase() override { letGo(); }
  // The miniport's Init with this port.
  virtual NTSTATUS initMiniport(PUNKNOWN adapter, PRESOURCELIST resources) = 0;
  // Further interfaces of the port.
  virtual bool queryOther(REFIID, void**) { return false; }
  void letGo() {
    if (mMiniport != nullptr) {
      mMiniport->Release();
      mMiniport = nullptr;
    }
    if (mAdapter != nullptr) {
      mAdapter->Release();
      mAdapter = nullptr;
    }
  }

  MiniportInterface* mMiniport = nullptr;
  PUNKNOWN mAdapter = nullptr;
  PDEVICE_OBJECT mDeviceObject = nullptr;

 private:
  const IID mPortIid;
  const IID mMiniportIid;
  const CLSID mPortClass;
};

}  // namespace ks

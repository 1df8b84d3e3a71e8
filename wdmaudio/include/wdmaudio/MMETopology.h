// MMETopology: the topology miniport of the "Topology" subdevice.
#pragma once

#include "ks/PortClass.h"
#include "wdmaudio/RefCountedBase.h"
#include "wdmaudio/WdmTopology.h"

class MMEAdapter;

class MMETopology final : public IMiniportTopology, public RefCountedBase {
 public:
  // With one reference; null when pool runs out.
  static MMETopology* create();

  HRESULT QueryInterface(REFIID riid, void** object) override;
  ULONG AddRef() override { return increment(); }
  ULONG Release() override { return decrementAndDelete(); }
  NTSTATUS GetDescription(PPCFILTER_DESCRIPTOR* out) override;
  // The port intersects by itself.
  NTSTATUS DataRangeIntersection(ULONG, PKSDATARANGE, PKSDATARANGE, ULONG, PVOID, PULONG) override {
    return STATUS_NOT_IMPLEMENTED;
  }
  NTSTATUS Init(PUNKNOWN adapter, PRESOURCELIST resources, PPORTTOPOLOGY port) override;

  WdmTopology& topology() { return mTopology; }
  // Lets go of the port's events interface: a port that was never registered is not torn down by the port class,
  // so the reference would keep port, miniport and adapter alive.
  void releasePortEvents();

 private:
  MMETopology() = default;
  ~MMETopology() override;

  MMEAdapter* mpAdapter = nullptr;
  PPORTEVENTS mpPortEvents = nullptr;
  WdmTopology mTopology;
};

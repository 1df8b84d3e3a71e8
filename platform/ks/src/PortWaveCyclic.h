// The wave-cyclic port: streams whose audio moves through a cyclic buffer that the miniport's DMA channel runs over.
#pragma once

#include <mutex>
#include <vector>

#include "PortBase.h"

namespace ks {

class PortWaveCyclic final : public PortBase<IPortWaveCyclic, IMiniportWaveCyclic>, public IWavePins {
 public:
  PortWaveCyclic() : PortBase(IID_IPortWaveCyclic, IID_IMiniportWaveCyclic, CLSID_PortWaveCyclic) {}

  HRESULT QueryInterface(REFIID riid, void** object) override { return PortBase::QueryInterface(riid, object); }
  ULONG AddRef() override { return PortBase::AddRef(); }
  ULONG Release() override { return PortBase::Release(); }

  void Notify(PSERVICEGROUP ServiceGroup) override;
  NTSTATUS openPin(ULONG pin, BOOLEAN capture, PKSDATAFORMAT format, ULONG notificationMs, WavePin** out) override;
  // A pin of pin closed.
  void pinClosed(ULONG pin);

 protected:
  NTSTATUS initMiniport(PUNKNOWN adapter, PRESOURCELIST resources) override {
    return mMiniport->Init(adapter, resources, this);
  }
  bool queryOther(REFIID riid, void** object) override;

 private:
  // A copy of format of exactly its FormatSize, so that a miniport cannot read past what the client gave.
  static PKSDATAFORMAT copyOf(PKSDATAFORMAT format);
  bool takeInstance(ULONG pin);

  std::mutex mInstancesLock;
  std::vector<ULONG> mInstances;  // open pins per pin id
};

}  // namespace ks

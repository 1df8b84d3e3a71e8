// The topology port: a filter of nodes and bridge pins that streams nothing.
#include "Ports.h"

namespace ks {
namespace {

class PortTopology final : public PortBase<IPortTopology, IMiniportTopology> {
 public:
  PortTopology() : PortBase(IID_IPortTopology, IID_IMiniportTopology, CLSID_PortTopology) {}

 protected:
  NTSTATUS initMiniport(PUNKNOWN adapter, PRESOURCELIST resources) override {
    return mMiniport->Init(adapter, resources, this);
  }
};

}  // namespace

PPORT newPortTopology() {
  return new (std::nothrow) PortTopology;
}

}  // namespace ks

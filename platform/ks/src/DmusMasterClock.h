// The DirectMusic port's master clock: the machine's interrupt time, in 100 ns units; any IRQL.
#pragma once

#include "Referenced.h"
#include "ks/PortClass.h"

namespace ks {

class DmusMasterClock final : public IMasterClock, private Referenced {
 public:
  HRESULT QueryInterface(REFIID riid, void** object) override;
  ULONG AddRef() override { return addReference(); }
  ULONG Release() override { return releaseReference(); }
  NTSTATUS GetTime(REFERENCE_TIME* time) override;

 private:
  ~DmusMasterClock() override = default;
};

}  // namespace ks

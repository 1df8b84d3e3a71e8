// The port class's service group: members called from one DPC per group, which a request queues once.
#pragma once

#include <vector>

#include "Referenced.h"
#include "ks/ServiceGroup.h"
#include "nt/KeDpc.h"
#include "nt/SpinLock.h"

namespace ks {

class ServiceGroup final : public IServiceGroup, private Referenced {
 public:
  ServiceGroup();

  HRESULT QueryInterface(REFIID riid, void** object) override;
  ULONG AddRef() override { return addReference(); }
  ULONG Release() override { return releaseReference(); }

  void RequestService() override;
  NTSTATUS AddMember(PSERVICESINK sink) override;
  void RemoveMember(PSERVICESINK sink) override;
  void SupportDelayedService() override {}
  // Served at once: the machine's DPC thread is the only clock the group needs.
  void RequestDelayedService(ULONGLONG) override { RequestService(); }
  void CancelDelayedService() override {}

 private:
  ~ServiceGroup() override;
  static void onDpc(PKDPC dpc, PVOID context, PVOID, PVOID);
  void serviceMembers();

  KDPC mDpc;
  KSPIN_LOCK mLock;  // guards mMembers; held while the members are called
  std::vector<PSERVICESINK> mMembers;
};

}  // namespace ks

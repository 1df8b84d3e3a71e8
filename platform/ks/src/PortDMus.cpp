// The DirectMusic port: the miniport's service groups are serviced by calling its Service.
#include <mutex>
#include <vector>

#include "Ports.h"

namespace ks {
namespace {

class PortDMus;

// The member that the port adds to each group the miniport registers.
class MiniportService final : public IServiceSink, private Referenced {
 public:
  explicit MiniportService(IMiniportDMus* miniport) : mMiniport(miniport) {}

  HRESULT QueryInterface(REFIID riid, void** object) override {
    if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, IID_IServiceSink)) {
      *object = static_cast<IServiceSink*>(this);
      AddRef();
      return STATUS_SUCCESS;
    }
    *object = nullptr;
    return STATUS_INVALID_PARAMETER;
  }
  ULONG AddRef() override { return addReference(); }
  ULONG Release() override { return releaseReference(); }
  void RequestService() override { mMiniport->Service(); }

 private:
  IMiniportDMus* mMiniport;  // outlives the membership: the port removes it from every group first
};

class PortDMus final : public PortBase<IPortDMus, IMiniportDMus> {
 public:
  PortDMus() : PortBase(IID_IPortDMus, IID_IMiniportDMus, CLSID_PortDMus) {}

  void Notify(PSERVICEGROUP ServiceGroup) override {
    if (ServiceGroup != nullptr) {
      ServiceGroup->RequestService();
    }
  }

  void RegisterServiceGroup(PSERVICEGROUP ServiceGroup) override {
    if (ServiceGroup == nullptr || mService == nullptr) {
      return;
    }
    std::lock_guard guard(mGroupsLock);
    ServiceGroup->AddRef();
    ServiceGroup->AddMember(mService);
    mGroups.push_back(ServiceGroup);
  }

 protected:
  ~PortDMus() override { leaveGroups(); }

  NTSTATUS initMiniport(PUNKNOWN adapter, PRESOURCELIST resources) override {
    mService = new (std::nothrow) MiniportService(mMiniport);
    if (mService == nullptr) {
      return STATUS_INSUFFICIENT_RESOURCES;
    }
    PSERVICEGROUP group = nullptr;
    const NTSTATUS status = mMiniport->Init(adapter, resources, this, &group);
    if (NT_SUCCESS(status) && group != nullptr) {
      RegisterServiceGroup(group);
    }
    if (group != nullptr) {
      group->Release();
    }
    if (!NT_SUCCESS(status)) {
      leaveGroups();
    }
    return status;
  }

 private:
  void leaveGroups() {
    std::vector<PSERVICEGROUP> groups;
    {
      std::lock_guard guard(mGroupsLock);
      groups.swap(mGroups);
    }
    for (PSERVICEGROUP group : groups) {
      group->RemoveMember(mService);
      group->Release();
    }
    if (mService != nullptr) {
      mService->Release();
      mService = nullptr;
    }
  }

  MiniportService* mService = nullptr;
  std::mutex mGroupsLock;
  std::vector<PSERVICEGROUP> mGroups;  // referenced
};

}  // namespace

PPORT newPortDMus() {
  return new (std::nothrow) PortDMus;
}

}  // namespace ks

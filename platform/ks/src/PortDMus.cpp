// The DirectMusic port: the miniport's service groups are serviced by calling its Service.
#include <mutex>
#include <vector>

#include "Ports.h"
#include "ks/MidiPin.h"

namespace ks {
namespace {

// An open stream; for capture also the member of its group, where the stream passes on what it holds.
class StreamPin final : public IServiceSink, public MidiPin, private Referenced {
 public:
  // Takes over the references that NewStream gave on stream and group; close releases them. A
  // render stream does not join its group.
  StreamPin(PMXF stream, PSERVICEGROUP group, ULONGLONG preFetch, bool capture)
      : mStream(stream), mGroup(group), mPreFetch(preFetch) {
    if (mGroup != nullptr && capture) {
      mGroup->AddMember(this);
      mMember = true;
    }
  }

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
  // A null message carries no event; it prompts the capture stream to deliver what it holds.
  void RequestService() override { mStream->PutMessage(nullptr); }

  void close() override {
    if (mGroup != nullptr) {
      // Membership ends before the stream is released, so the group does not go on to call
      // RequestService on a stream that is gone.
      if (mMember) {
        mGroup->RemoveMember(this);
      }
      mGroup->Release();
      mGroup = nullptr;
    }
    mStream->Release();
    // Drops the creator's reference and may delete the pin, so nothing may follow, and close is to
    // be called just once.
    Release();
  }
  PMXF stream() override { return mStream; }
  ULONGLONG schedulePreFetch() override { return mPreFetch; }

 private:
  PMXF mStream;
  PSERVICEGROUP mGroup;
  const ULONGLONG mPreFetch;
  bool mMember = false;
};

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

// Ties the miniport's service groups to its Service routine and opens its streams. Notify goes to
// the group's RequestService, the group calls its members, and the MiniportService among them
// calls Service.
class PortDMus final : public PortBase<IPortDMus, IMiniportDMus>, public IMidiPins {
 public:
  PortDMus() : PortBase(IID_IPortDMus, IID_IMiniportDMus, CLSID_PortDMus) {}

  // IMidiPins brings its own IUnknown methods, which PortBase does not override; these three send
  // both sides to the same count.
  HRESULT QueryInterface(REFIID riid, void** object) override { return PortBase::QueryInterface(riid, object); }
  ULONG AddRef() override { return PortBase::AddRef(); }
  ULONG Release() override { return PortBase::Release(); }

  NTSTATUS openStream(ULONG pin, DMUS_STREAM_TYPE type, PKSDATAFORMAT format, PAllocatorMXF allocator,
                      PMASTERCLOCK clock, MidiPin** out) override {
    *out = nullptr;
    if (mMiniport == nullptr) {
      return STATUS_INVALID_DEVICE_STATE;
    }
    PMXF stream = nullptr;
    PSERVICEGROUP group = nullptr;
    ULONGLONG preFetch = 0;
    const NTSTATUS status =
        mMiniport->NewStream(&stream, nullptr, NonPagedPool, pin, type, format, &group, allocator, clock, &preFetch);
    // A success without a stream also counts as failure and becomes STATUS_UNSUCCESSFUL; a group
    // may have been returned either way and is released.
    if (!NT_SUCCESS(status) || stream == nullptr) {
      if (group != nullptr) {
        group->Release();
      }
      return NT_SUCCESS(status) ? STATUS_UNSUCCESSFUL : status;
    }
    auto* opened = new (std::nothrow) StreamPin(stream, group, preFetch, type == DMUS_STREAM_MIDI_CAPTURE);
    if (opened == nullptr) {
      stream->Release();
      if (group != nullptr) {
        group->Release();
      }
      return STATUS_INSUFFICIENT_RESOURCES;
    }
    *out = opened;
    return STATUS_SUCCESS;
  }

  void Notify(PSERVICEGROUP ServiceGroup) override {
    if (ServiceGroup != nullptr) {
      ServiceGroup->RequestService();
    }
  }

  void RegisterServiceGroup(PSERVICEGROUP ServiceGroup) override {
    // mService exists only between initMiniport and leaveGroups, so groups offered outside that
    // span are ignored.
    if (ServiceGroup == nullptr || mService == nullptr) {
      return;
    }
    std::lock_guard guard(mGroupsLock);
    ServiceGroup->AddRef();
    ServiceGroup->AddMember(mService);
    mGroups.push_back(ServiceGroup);
  }

 protected:
  // Groups are left before PortBase releases the miniport, which MiniportService points to without
  // a reference; disconnect keeps the same order.
  ~PortDMus() override { leaveGroups(); }
  void disconnect() override {
    leaveGroups();
    letGo();
  }
  bool queryOther(REFIID riid, void** object) override {
    if (!IsEqualGUID(riid, IID_KsMidiPins)) {
      return false;
    }
    *object = static_cast<IMidiPins*>(this);
    return true;
  }

  NTSTATUS initMiniport(PUNKNOWN adapter, PRESOURCELIST resources) override {
    // Made before the miniport's Init, because the miniport may call RegisterServiceGroup from
    // within it.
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
      // PortBase's Init lets go of the miniport after this failure, so groups registered meanwhile
      // must lose the service first.
      leaveGroups();
    }
    return status;
  }

 private:
  void leaveGroups() {
    std::vector<PSERVICEGROUP> groups;
    {
      std::lock_guard guard(mGroupsLock);
      // Emptying the list by swap lets RemoveMember and Release run outside the lock, and a
      // repeated call finds nothing to do.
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

// Null when memory is short. The port needs a successful Init before openStream, which otherwise
// returns STATUS_INVALID_DEVICE_STATE.
PPORT newPortDMus() {
  return new (std::nothrow) PortDMus;
}

}  // namespace ks

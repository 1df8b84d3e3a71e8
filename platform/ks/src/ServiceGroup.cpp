/*
 * Calls a set of sinks from one DPC. RequestService queues the DPC, onDpc finds the group again
 * through the context pointer, and serviceMembers calls each member in list order. Each list entry
 * owns one reference on its sink, taken by AddMember and dropped by RemoveMember or the
 * destructor.
 */
#include "ServiceGroup.h"

#include <algorithm>
#include <new>

#include "nt/Irql.h"
#include "nt/KeDpc.h"

namespace ks {

ServiceGroup::ServiceGroup() {
  KeInitializeDpc(&mDpc, onDpc, this);
  KeInitializeSpinLock(&mLock);
}

ServiceGroup::~ServiceGroup() {
  // The last reference goes at PASSIVE_LEVEL once the members left; a DPC already queued must not find the group.
  KeRemoveQueueDpc(&mDpc);
  // Removing the DPC from the queue does not stop one that is already running; the flush waits for
  // it, and may only be called at PASSIVE_LEVEL.
  if (KeGetCurrentIrql() == PASSIVE_LEVEL) {
    KeFlushQueuedDpcs();
  }
  for (PSERVICESINK member : mMembers) {
    member->Release();
  }
}

HRESULT ServiceGroup::QueryInterface(REFIID riid, void** object) {
  if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, IID_IServiceSink) || IsEqualGUID(riid, IID_IServiceGroup)) {
    *object = static_cast<IServiceGroup*>(this);
    AddRef();
    return STATUS_SUCCESS;
  }
  *object = nullptr;
  return STATUS_INVALID_PARAMETER;
}

void ServiceGroup::RequestService() {
  KeInsertQueueDpc(&mDpc, nullptr, nullptr);
}

NTSTATUS ServiceGroup::AddMember(PSERVICESINK sink) {
  if (sink == nullptr) {
    return STATUS_INVALID_PARAMETER;
  }
  sink->AddRef();
  KIRQL old;
  KeAcquireSpinLock(&mLock, &old);
  mMembers.push_back(sink);
  KeReleaseSpinLock(&mLock, old);
  return STATUS_SUCCESS;
}

void ServiceGroup::RemoveMember(PSERVICESINK sink) {
  KIRQL old;
  KeAcquireSpinLock(&mLock, &old);
  const auto found = std::find(mMembers.begin(), mMembers.end(), sink);
  const bool member = found != mMembers.end();
  if (member) {
    mMembers.erase(found);
  }
  KeReleaseSpinLock(&mLock, old);
  // The release waits until the lock is dropped, because a last reference runs the sink's
  // destructor.
  if (member) {
    sink->Release();
  }
}

void ServiceGroup::onDpc(PKDPC, PVOID context, PVOID, PVOID) {
  static_cast<ServiceGroup*>(context)->serviceMembers();
}

void ServiceGroup::serviceMembers() {
  // DPC routines already run at DISPATCH_LEVEL, so the IRQL needs no raising. A member that calls
  // AddMember or RemoveMember from its RequestService would deadlock on this lock.
  KeAcquireSpinLockAtDpcLevel(&mLock);
  for (PSERVICESINK member : mMembers) {
    member->RequestService();
  }
  KeReleaseSpinLockFromDpcLevel(&mLock);
}

}  // namespace ks

NTSTATUS PcNewServiceGroup(PSERVICEGROUP* OutServiceGroup, PUNKNOWN OuterUnknown) {
  if (OutServiceGroup == nullptr || OuterUnknown != nullptr) {
    return STATUS_INVALID_PARAMETER;
  }
  *OutServiceGroup = new (std::nothrow) ks::ServiceGroup;
  return *OutServiceGroup != nullptr ? STATUS_SUCCESS : STATUS_INSUFFICIENT_RESOURCES;
}

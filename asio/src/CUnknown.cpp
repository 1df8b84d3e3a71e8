/*
 * Keeps two counts: one per object, which deletes the object when a release brings it to zero, and
 * one for the process, moved by construction and destruction. A new object starts with no
 * reference, so its creator must take one before anything releases it.
 */
#include "CUnknown.h"

#include <algorithm>

std::atomic<int32_t> CBaseObject::sLiveObjects{0};

CBaseObject::CBaseObject() {
  sLiveObjects.fetch_add(1);
}

CBaseObject::~CBaseObject() {
  sLiveObjects.fetch_sub(1);
}

int32_t CBaseObject::liveObjectCount() {
  return sLiveObjects.load();
}

CUnknown::CUnknown(IUnknown* outer) : mInner(*this), mpOwner(outer != nullptr ? outer : &mInner) {}

HRESULT CUnknown::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (ppv == nullptr) {
    return E_POINTER;
  }
  if (IsEqualGUID(riid, IID_IUnknown)) {
    // The inner unknown, not owner(): under aggregation the outer object needs a pointer that
    // works on this object's own count.
    return getInterface(&mInner, ppv);
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

ULONG CUnknown::NonDelegatingAddRef() {
  return static_cast<ULONG>(std::max(miReferences.fetch_add(1) + 1, 1));
}

ULONG CUnknown::NonDelegatingRelease() {
  const int32_t left = miReferences.fetch_sub(1) - 1;
  if (left == 0) {
    // Releases made while the object is destroyed must not free it again.
    miReferences.store(1);
    delete this;
    return 0;
  }
  return static_cast<ULONG>(std::max(left, 1));
}

HRESULT getInterface(IUnknown* interface, void** ppv) {
  if (ppv == nullptr) {
    return E_POINTER;
  }
  *ppv = interface;
  interface->AddRef();
  return S_OK;
}

/*
 * Creates objects through the function in mEntry and hands them out under COM reference counting.
 * The lock count is static, so LockServer calls on different factories add up in one number.
 */
#include "CClassFactory.h"

std::atomic<int32_t> CClassFactory::sServerLocks{0};

HRESULT CClassFactory::QueryInterface(REFIID riid, void** ppv) {
  if (ppv == nullptr) {
    return E_POINTER;
  }
  *ppv = nullptr;
  if (!IsEqualGUID(riid, IID_IUnknown) && !IsEqualGUID(riid, IID_IClassFactory)) {
    return E_NOINTERFACE;
  }
  *ppv = static_cast<IClassFactory*>(this);
  AddRef();
  return S_OK;
}

ULONG CClassFactory::AddRef() {
  return static_cast<ULONG>(miReferences.fetch_add(1) + 1);
}

ULONG CClassFactory::Release() {
  // Kept in a local because the member is gone after the delete.
  const int32_t left = miReferences.fetch_sub(1) - 1;
  if (left == 0) {
    delete this;
  }
  return static_cast<ULONG>(left);
}

HRESULT CClassFactory::CreateInstance(IUnknown* outer, REFIID riid, void** ppv) {
  if (ppv == nullptr) {
    return E_POINTER;
  }
  *ppv = nullptr;
  // COM lets an aggregated object be asked only for IUnknown at creation.
  if (outer != nullptr && !IsEqualGUID(riid, IID_IUnknown)) {
    return E_NOINTERFACE;
  }
  HRESULT hr = S_OK;
  CUnknown* object = mEntry.create(outer, &hr);
  if (object == nullptr) {
    return E_OUTOFMEMORY;
  }
  if (FAILED(hr)) {
    // No reference has been taken here yet, so the object is deleted directly.
    delete object;
    return hr;
  }
  // Holds the object during the query; the release below gives back this reference whether or not
  // the query succeeded.
  object->NonDelegatingAddRef();
  hr = object->NonDelegatingQueryInterface(riid, ppv);
  object->NonDelegatingRelease();
  return hr;
}

HRESULT CClassFactory::LockServer(BOOL lock) {
  sServerLocks.fetch_add(lock ? 1 : -1);
  return S_OK;
}

int32_t CClassFactory::serverLockCount() {
  return sServerLocks.load();
}

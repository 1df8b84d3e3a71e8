// The COM object base of the driver: a reference count, the owner unknown that aggregation delegates to, and the
// process-wide count of live objects that DllCanUnloadNow reads.
#pragma once

#include <atomic>
#include <cstdint>

#include "com/Unknown.h"

// IUnknown's three operations under names of their own, so that an object can delegate its IUnknown to an outer one.
struct INonDelegatingUnknown {
  virtual HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) = 0;
  virtual ULONG NonDelegatingAddRef() = 0;
  virtual ULONG NonDelegatingRelease() = 0;

 protected:
  ~INonDelegatingUnknown() = default;
};

// Counts the objects alive in the process.
class CBaseObject {
 public:
  CBaseObject();
  CBaseObject(const CBaseObject&) = delete;
  CBaseObject& operator=(const CBaseObject&) = delete;
  virtual ~CBaseObject();

  static int32_t liveObjectCount();

 private:
  static std::atomic<int32_t> sLiveObjects;
};

class CUnknown : public INonDelegatingUnknown, public CBaseObject {
 public:
  // outer: the aggregating object's unknown, or null.
  explicit CUnknown(IUnknown* outer);
  ~CUnknown() override = default;

  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
  ULONG NonDelegatingAddRef() override;
  ULONG NonDelegatingRelease() override;

  // The unknown that the object's interfaces delegate to: the outer one, else the object's own.
  IUnknown* owner() const { return mpOwner; }
  // The object's own IUnknown, which calls the non-delegating operations.
  IUnknown* nonDelegatingUnknown() { return &mInner; }

 private:
  class Inner final : public IUnknown {
   public:
    explicit Inner(CUnknown& object) : mObject(object) {}
    HRESULT QueryInterface(REFIID riid, void** ppv) override { return mObject.NonDelegatingQueryInterface(riid, ppv); }
    ULONG AddRef() override { return mObject.NonDelegatingAddRef(); }
    ULONG Release() override { return mObject.NonDelegatingRelease(); }

   private:
    CUnknown& mObject;
  };

  Inner mInner;
  IUnknown* mpOwner;
  std::atomic<int32_t> miReferences{0};
};

// *ppv := interface, with a reference taken through the interface; E_POINTER for a null ppv.
HRESULT getInterface(IUnknown* interface, void** ppv);

// The class factory of one template entry, and the process-wide server-lock count.
#pragma once

#include <atomic>
#include <cstdint>

#include "FactoryTemplate.h"

// Serves a single FactoryTemplate entry, whose create function makes the objects; each factory
// counts its own references, while the server locks are one static count for the process.
class CClassFactory final : public IClassFactory {
 public:
  explicit CClassFactory(const FactoryTemplate& entry) : mEntry(entry) {}

  HRESULT QueryInterface(REFIID riid, void** ppv) override;
  ULONG AddRef() override;
  ULONG Release() override;
  HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override;
  HRESULT LockServer(BOOL lock) override;

  static int32_t serverLockCount();

 private:
  // Private, so a factory can be neither a local variable nor deleted from outside the class.
  ~CClassFactory() = default;

  std::atomic<int32_t> miReferences{0};
  // A reference, not a copy: the entry must outlive the factory.
  const FactoryTemplate& mEntry;
  static std::atomic<int32_t> sServerLocks;
};

// The classes this server offers (one: the ASIO driver) and how each is created and its module set up.
#pragma once

#include <cstddef>

#include "CUnknown.h"

struct FactoryTemplate {
  const WCHAR* name;
  const CLSID* clsid;
  // A new object aggregated by outer (may be null), or null when it cannot be allocated; *hr may report a failure.
  CUnknown* (*create)(IUnknown* outer, HRESULT* hr);
  // Called with 1 when the module is attached to a process and 0 when it is detached.
  void (*initTerm)(int flag, const CLSID* clsid);
};

// The table, filled on first use; count receives its entry count.
const FactoryTemplate* factoryTemplates(size_t& count);

CUnknown* createAsioDriverInstance(IUnknown* outer, HRESULT* hr);
// Starts (flag 1) or ends (flag 0) the core library.
void coreLibraryInitTerm(int flag, const CLSID* clsid);

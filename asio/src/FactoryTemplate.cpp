/*
 * Offers the server's single class as a table entry that joins its name and identifier to the
 * functions that create it and set up the core library.
 */
#include "FactoryTemplate.h"

#include <new>

#include "DriverIdentity.h"
#include "VLAsioDriver.h"
#include "vncore/VnCore.h"

namespace {

constexpr char kCoreName[] = "tarvasi";

}  // namespace

const FactoryTemplate* factoryTemplates(size_t& count) {
  // Filled by the first call, which also builds the driver identity, so the module handle must be
  // set before then.
  static const FactoryTemplate templates[] = {
      {driverNameWide(), &driverClsid(), createAsioDriverInstance, coreLibraryInitTerm},
  };
  count = sizeof(templates) / sizeof(templates[0]);
  return templates;
}

CUnknown* createAsioDriverInstance(IUnknown* outer, HRESULT*) {
  return new (std::nothrow) VLAsioDriver(outer);
}

void coreLibraryInitTerm(int flag, const CLSID*) {
  if (flag == 1) {
    VnCore::init(kCoreName);
  } else if (flag == 0) {
    Core::term();
  }
}

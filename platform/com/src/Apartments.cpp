/*
 * Counts COM initialisations per thread and fixes the thread's model while the count is above 0.
 * The process-wide bookkeeping hears of a thread just when its count goes from 0 to 1 or back to
 * 0.
 */
#include "ServerLibraries.h"
#include "com/ComApi.h"

namespace {

// The calling thread's initialisations and their model.
struct ThreadCom {
  int count = 0;
  DWORD model = COINIT_APARTMENTTHREADED;
};
thread_local ThreadCom tCom;

constexpr DWORD kKnownFlags = COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE | COINIT_SPEED_OVER_MEMORY;

}  // namespace

namespace com {

bool isThreadInitialised() {
  return tCom.count > 0;
}

}  // namespace com

HRESULT CoInitializeEx(LPVOID pvReserved, DWORD dwCoInit) {
  if (pvReserved != nullptr || (dwCoInit & ~kKnownFlags) != 0) {
    return E_INVALIDARG;
  }
  // This bit alone decides the model: flags 0x6 and 0x2 both give 0x2, so such calls may be
  // nested.
  const DWORD model = dwCoInit & COINIT_APARTMENTTHREADED;
  if (tCom.count > 0) {
    if (tCom.model != model) {
      return RPC_E_CHANGED_MODE;
    }
    ++tCom.count;
    return S_FALSE;
  }
  tCom.count = 1;
  tCom.model = model;
  com::threadInitialised();
  return S_OK;
}

HRESULT CoInitialize(LPVOID pvReserved) {
  return CoInitializeEx(pvReserved, COINIT_APARTMENTTHREADED);
}

void CoUninitialize() {
  if (tCom.count == 0) {
    return;
  }
  if (--tCom.count == 0) {
    com::threadUninitialised();
  }
}

/*
 * Answers interface queries for the clock and reads its time straight from the interrupt time
 * counter, keeping no time state of its own, so each reading stands alone.
 */
#include "DmusMasterClock.h"

#include "nt/KeTime.h"

namespace ks {

HRESULT DmusMasterClock::QueryInterface(REFIID riid, void** object) {
  if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, IID_IMasterClock)) {
    *object = static_cast<IMasterClock*>(this);
    AddRef();
    return STATUS_SUCCESS;
  }
  *object = nullptr;
  return STATUS_INVALID_PARAMETER;
}

NTSTATUS DmusMasterClock::GetTime(REFERENCE_TIME* time) {
  if (time == nullptr) {
    return STATUS_INVALID_PARAMETER;
  }
  *time = static_cast<REFERENCE_TIME>(KeQueryInterruptTime());
  return STATUS_SUCCESS;
}

}  // namespace ks

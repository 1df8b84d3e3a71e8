#include "win32/Tls.h"

#include <array>

#include "machine/Process.h"
#include "win32/Errors.h"

namespace {

// A value is valid for the allocation (generation) of its index that it was stored under.
struct TlsValue {
  LPVOID value = nullptr;
  std::uint64_t generation = 0;
};

thread_local std::array<TlsValue, machine::TlsSlots::kCount> tValues;

// The index's current generation, or 0 (with ERROR_INVALID_PARAMETER) for an index not allocated.
std::uint64_t allocatedGeneration(DWORD index) {
  const std::uint64_t generation = machine::Process::current().tlsSlots().generation(index);
  if (generation == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
  }
  return generation;
}

}  // namespace

DWORD TlsAlloc() {
  const auto index = machine::Process::current().tlsSlots().allocate();
  if (!index) {
    SetLastError(ERROR_NO_MORE_ITEMS);
    return TLS_OUT_OF_INDEXES;
  }
  return *index;
}

LPVOID TlsGetValue(DWORD index) {
  const std::uint64_t generation = allocatedGeneration(index);
  if (generation == 0) {
    return nullptr;
  }
  SetLastError(ERROR_SUCCESS);
  const TlsValue& slot = tValues[index];
  return slot.generation == generation ? slot.value : nullptr;
}

BOOL TlsSetValue(DWORD index, LPVOID value) {
  const std::uint64_t generation = allocatedGeneration(index);
  if (generation == 0) {
    return FALSE;
  }
  tValues[index] = {value, generation};
  return TRUE;
}

BOOL TlsFree(DWORD index) {
  if (!machine::Process::current().tlsSlots().free(index)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return TRUE;
}

/*
 * Keeps the last error per thread, so one thread's failure cannot overwrite another's.
 */
#include "win32/Errors.h"

namespace {
thread_local DWORD tLastError = ERROR_SUCCESS;
}

DWORD GetLastError() {
  return tLastError;
}

void SetLastError(DWORD error) {
  tLastError = error;
}

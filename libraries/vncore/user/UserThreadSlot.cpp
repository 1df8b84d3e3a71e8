// User build: the module's thread-local slot, which finds the calling thread's VnThread.
#include "vncore/PlatformLayer.h"
#include "vncore/ThreadSlot.h"
#include "win32/Tls.h"

namespace Core {
namespace {

// TLS_OUT_OF_INDEXES stands for "no slot", both before tlsAlloc and after a failed one.
DWORD gTlsIndex = TLS_OUT_OF_INDEXES;

}  // namespace

bool tlsAlloc() {
  gTlsIndex = TlsAlloc();
  return gTlsIndex != TLS_OUT_OF_INDEXES;
}

// Null means either that no slot exists or that this thread has stored nothing in it yet.
void* tlsGet() {
  return gTlsIndex != TLS_OUT_OF_INDEXES ? TlsGetValue(gTlsIndex) : nullptr;
}

bool tlsSet(void* value) {
  return gTlsIndex != TLS_OUT_OF_INDEXES && TlsSetValue(gTlsIndex, value) != FALSE;
}

// Putting the marker back makes a second call harmless and lets later reads answer null instead of
// using a freed index.
void tlsFree() {
  if (gTlsIndex != TLS_OUT_OF_INDEXES) {
    TlsFree(gTlsIndex);
    gTlsIndex = TLS_OUT_OF_INDEXES;
  }
}

bool PlatformLayer::initThreadLookup() {
  return tlsAlloc();
}

void PlatformLayer::termThreadLookup() {
  tlsFree();
}

VnThread* PlatformLayer::currentThread() {
  return static_cast<VnThread*>(tlsGet());
}

bool PlatformLayer::setCurrentThread(VnThread* thread) {
  return tlsSet(thread);
}

}  // namespace Core

#include "vncore/ThreadMap.h"

#include "nt/Irql.h"
#include "nt/KeSemaphore.h"
#include "nt/KeWait.h"
#include "vncore/Array.h"
#include "vncore/PlatformLayer.h"
#include "vncore/Trace.h"

namespace Core {
namespace {

constexpr ULONG bucketCount = 13;

struct Entry {
  PKTHREAD mpKernelThread;
  VnThread* mpThread;
};

LONG_PTR compareEntries(const void* a, const void* b) {
  const auto left = reinterpret_cast<ULONG_PTR>(static_cast<const Entry*>(a)->mpKernelThread);
  const auto right = reinterpret_cast<ULONG_PTR>(static_cast<const Entry*>(b)->mpKernelThread);
  return left < right ? -1 : left > right ? 1 : 0;
}

// Two semaphores of count 1 and a reader count: readers share the writer gate, a writer owns it.
class ReadersWriterLock {
 public:
  void init() {
    KeInitializeSemaphore(&mReaderGate, 1, 1);
    KeInitializeSemaphore(&mWriterGate, 1, 1);
    mReaders = 0;
  }
  void lockShared() {
    take(&mReaderGate);
    if (++mReaders == 1) {
      take(&mWriterGate);
    }
    give(&mReaderGate);
  }
  void unlockShared() {
    take(&mReaderGate);
    if (--mReaders == 0) {
      give(&mWriterGate);
    }
    give(&mReaderGate);
  }
  void lock() { take(&mWriterGate); }
  void unlock() { give(&mWriterGate); }

 private:
  static void take(PKSEMAPHORE gate) { KeWaitForSingleObject(gate, Executive, KernelMode, FALSE, nullptr); }
  static void give(PKSEMAPHORE gate) { KeReleaseSemaphore(gate, 0, 1, FALSE); }

  KSEMAPHORE mReaderGate;
  KSEMAPHORE mWriterGate;
  LONG mReaders = 0;
};

bool gMapReady = false;
ReadersWriterLock gLock;
Array gBuckets[bucketCount];

Array& bucketOf(PKTHREAD thread) {
  return gBuckets[reinterpret_cast<ULONG_PTR>(thread) % bucketCount];
}

}  // namespace

bool threadMapInit() {
  if (gMapReady) {
    return false;
  }
  gLock.init();
  for (Array& bucket : gBuckets) {
    bucket.init(sizeof(Entry), compareEntries);
  }
  gMapReady = true;
  return true;
}

void threadMapTerm() {
  if (!gMapReady) {
    return;
  }
  gMapReady = false;
  for (Array& bucket : gBuckets) {
    bucket.term();
  }
}

VnThread* threadMapLookup(PKTHREAD thread) {
  if (!gMapReady) {
    return nullptr;
  }
  const Entry key{thread, nullptr};
  gLock.lockShared();
  const auto* entry = static_cast<const Entry*>(bucketOf(thread).find(&key, nullptr));
  VnThread* found = entry != nullptr ? entry->mpThread : nullptr;
  gLock.unlockShared();
  return found;
}

bool threadMapRegister(VnThread* thread) {
  if (!gMapReady) {
    return false;
  }
  const Entry entry{KeGetCurrentThread(), thread};
  Array& bucket = bucketOf(entry.mpKernelThread);
  // The writer lock alone covers the search and the change: a holder of the reader lock keeps the writer gate,
  // so taking the writer inside it would wait for ever.
  gLock.lock();
  bool registered = true;
  if (auto* existing = static_cast<Entry*>(bucket.find(&entry, nullptr))) {
    existing->mpThread = thread;
  } else {
    registered = bucket.add(&entry, 1);
  }
  gLock.unlock();
  return registered;
}

bool PlatformLayer::initThreadLookup() {
  return threadMapInit();
}

void PlatformLayer::termThreadLookup() {
  threadMapTerm();
}

VnThread* PlatformLayer::currentThread() {
  // The map's lock waits; above APC_LEVEL the caller gets no registered thread (the placeholder).
  if (KeGetCurrentIrql() > APC_LEVEL) {
    assertFailed("KeGetCurrentIrql() <= APC_LEVEL", __FILE__, __LINE__);
    return nullptr;
  }
  return threadMapLookup(KeGetCurrentThread());
}

bool PlatformLayer::setCurrentThread(VnThread* thread) {
  return threadMapRegister(thread);
}

}  // namespace Core

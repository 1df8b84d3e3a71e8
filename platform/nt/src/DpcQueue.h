// Internal: the machine's DPC queue and the DPC thread that drains it, oldest DPC first, one at a time.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "machine/Event.h"
#include "machine/Thread.h"
#include "machine/Waitable.h"
#include "nt/DriverContext.h"
#include "nt/KeDpc.h"

namespace nt::detail {

class DpcQueue final : public machine::Waitable {
 public:
  // The first call starts the DPC thread and must not hold the dispatcher lock; the kernel services make it
  // before they queue (KeInitializeDpc, KeSetTimer).
  static DpcQueue& instance();
  // The queue once it was started, else null.
  static DpcQueue* started();

  // Queues dpc with its routine's two arguments; false when it is queued already.
  bool insert(const machine::DispatcherLock& held, KDPC& dpc, PVOID argument1, PVOID argument2);
  // Takes dpc off the queue; false when it was not queued.
  bool remove(const machine::DispatcherLock& held, KDPC& dpc);
  // Whether any queued DPC lies in the bytes [begin, end).
  bool anyQueuedIn(const machine::DispatcherLock& held, const void* begin, const void* end) const;
  // The DPCs of driver that are queued or running.
  ULONG countOf(const machine::DispatcherLock& held, DriverId driver) const;
  // Blocks until the queue is empty and no DPC runs.
  void flush();

  machine::Thread& thread() { return *mThread; }
  const char* kind() const override { return "DPC queue"; }

 protected:
  bool isSignalledFor(const machine::Thread& waiter) const override;

 private:
  DpcQueue();
  std::uint32_t run();
  // The oldest queued DPC, taken off the queue with its arguments; null when the queue is empty.
  KDPC* take(const machine::DispatcherLock& held, PVOID* argument1, PVOID* argument2);

  static std::atomic<DpcQueue*> sStarted;

  KDPC* mFirst = nullptr;
  KDPC* mLast = nullptr;
  bool mRunning = false;  // a DPC routine runs
  DriverId mRunningDriver = DriverId::kernel;
  machine::Event mIdle{machine::Event::Reset::Manual, true};
  std::shared_ptr<machine::Thread> mThread;
};

}  // namespace nt::detail

/*
 * Serialises work onto one system thread. A posted job goes into mJobs under mLock and mWork wakes
 * the thread; loop takes one job per turn, runs it with the lock released, so that a job may
 * itself post, and waits on mWork once it has found the queue empty. mIdle changes only under
 * mLock: post resets it, and loop sets it when it finds no job left.
 */
#include "WorkQueue.h"

#include <utility>

#include "machine/Fatal.h"
#include "machine/Thread.h"
#include "machine/Wait.h"
#include "nt/Ntddk.h"

namespace pnp::detail {

WorkQueue::WorkQueue() {
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, nullptr, OBJ_KERNEL_HANDLE, nullptr, nullptr);
  HANDLE handle = nullptr;
  CLIENT_ID ids{};
  // The thread may enter loop before this constructor returns; the members loop uses are already
  // initialised by then.
  if (!NT_SUCCESS(PsCreateSystemThread(&handle, THREAD_ALL_ACCESS, &attributes, nullptr, &ids, entry, this)) ||
      !NT_SUCCESS(
          ObReferenceObjectByHandle(handle, THREAD_ALL_ACCESS, *PsThreadType, KernelMode, &mpThread, nullptr))) {
    machine::fatal("pnp::WorkQueue: cannot start its system thread");
  }
  mThreadId = static_cast<std::uint32_t>(reinterpret_cast<ULONG_PTR>(ids.UniqueThread));
  // The reference in mpThread, not the handle, is what the destructor waits on and releases.
  ZwClose(handle);
}

WorkQueue::~WorkQueue() {
  {
    std::lock_guard guard(mLock);
    mStopping = true;
  }
  mWork.set();
  KeWaitForSingleObject(mpThread, Executive, KernelMode, FALSE, nullptr);
  ObDereferenceObject(mpThread);
}

void WorkQueue::post(Job job) {
  {
    std::lock_guard guard(mLock);
    mJobs.push_back(std::move(job));
    // Reset under the lock that queues the job, so a waitForIdle that follows post cannot pass on
    // the earlier idle state.
    mIdle.reset();
  }
  mWork.set();
}

void WorkQueue::run(Job job) {
  // The wait below would never end here, because only this thread could run the posted job.
  if (isCurrent()) {
    machine::fatal("pnp::WorkQueue::run on its own thread");
  }
  machine::Event done(machine::Event::Reset::Manual, false);
  post([&job, &done] {
    job();
    done.set();
  });
  machine::wait(done, machine::kNoDeadline);
}

void WorkQueue::waitForIdle() {
  if (isCurrent()) {
    machine::fatal("pnp::WorkQueue::waitForIdle on its own thread");
  }
  machine::wait(mIdle, machine::kNoDeadline);
}

bool WorkQueue::isCurrent() const {
  return machine::Thread::current().id() == mThreadId;
}

VOID WorkQueue::entry(PVOID context) {
  static_cast<WorkQueue*>(context)->loop();
}

void WorkQueue::loop() {
  for (;;) {
    Job job;
    {
      std::lock_guard guard(mLock);
      if (mJobs.empty()) {
        mIdle.set();
        if (mStopping) {
          return;
        }
      } else {
        job = std::move(mJobs.front());
        mJobs.pop_front();
      }
    }
    if (job) {
      job();
    } else {
      // mWork stays set until a wait consumes it, so a post that lands between the unlock and this
      // wait still wakes the thread.
      machine::wait(mWork, machine::kNoDeadline);
    }
  }
}

}  // namespace pnp::detail

// Internal: a system thread of the machine that runs queued jobs one at a time, in order, at PASSIVE_LEVEL.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>

#include "machine/Event.h"
#include "platform/WinTypes.h"

namespace pnp::detail {

class WorkQueue {
 public:
  using Job = std::function<void()>;

  WorkQueue();
  // Runs the jobs still queued, then ends the thread.
  ~WorkQueue();
  WorkQueue(const WorkQueue&) = delete;
  WorkQueue& operator=(const WorkQueue&) = delete;

  // At any IRQL.
  void post(Job job);
  // At PASSIVE_LEVEL on another thread: posts job and waits until it has run.
  void run(Job job);
  // At PASSIVE_LEVEL on another thread: waits until the queue is empty and no job runs.
  void waitForIdle();
  bool isIdle() const { return mIdle.isSet(); }
  bool isCurrent() const;
  std::uint32_t threadId() const { return mThreadId; }

 private:
  static VOID entry(PVOID context);
  void loop();

  std::mutex mLock;
  std::deque<Job> mJobs;
  bool mStopping = false;
  machine::Event mWork{machine::Event::Reset::Automatic, false};
  machine::Event mIdle{machine::Event::Reset::Manual, true};
  PVOID mpThread = nullptr;
  std::uint32_t mThreadId = 0;
};

}  // namespace pnp::detail

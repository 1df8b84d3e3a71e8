// Internal: the serial schedule's state. The running thread holds the turn; a thread made runnable while the
// schedule is in force joins the ready list instead of waking, and the turn passes to a ready thread drawn by the
// seeded generator. Its lock is a leaf: taken under shard, dispatcher and clock locks.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <random>
#include <vector>

namespace machine {

class Thread;

class SerialScheduler {
 public:
  static SerialScheduler& instance();

  void begin(Thread& self, std::uint64_t seed);
  void end();
  // A thread became runnable (a satisfied wait, a started thread). True when the schedule holds it back: it runs
  // when its turn comes. False when no schedule is in force: wake it as usual.
  bool admit(Thread& thread);
  // The running thread blocked or ends: hands the turn to a ready thread.
  void passTurn(Thread& self);
  // The running thread gives the turn to a ready thread drawn among them and itself; returns when it runs again.
  void yield(Thread& self);

 private:
  static void wake(Thread& thread);
  void passLocked(std::unique_lock<std::mutex>& lock);

  std::atomic<bool> mActive{false};
  std::mutex mLock;
  std::mt19937_64 mDraws;
  std::vector<Thread*> mReady;  // in the order they became runnable
  Thread* mRunning = nullptr;
};

}  // namespace machine

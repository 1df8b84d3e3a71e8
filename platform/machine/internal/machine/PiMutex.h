// A mutex with priority inheritance: while a thread of the host's real-time scheduling waits for it, its holder
// runs at that thread's priority, so a real-time machine thread is never held up by a normal one that the host's
// other work keeps from running while it holds the lock (HostPrecedence). Otherwise a plain mutex (Lockable).
#pragma once

#include <pthread.h>

namespace machine {

class PiMutex {
 public:
  PiMutex() {
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    pthread_mutexattr_setprotocol(&attributes, PTHREAD_PRIO_INHERIT);
    pthread_mutex_init(&mMutex, &attributes);
    pthread_mutexattr_destroy(&attributes);
  }
  ~PiMutex() { pthread_mutex_destroy(&mMutex); }
  PiMutex(const PiMutex&) = delete;
  PiMutex& operator=(const PiMutex&) = delete;

  void lock() { pthread_mutex_lock(&mMutex); }
  bool try_lock() { return pthread_mutex_trylock(&mMutex) == 0; }
  void unlock() { pthread_mutex_unlock(&mMutex); }

 private:
  pthread_mutex_t mMutex;
};

}  // namespace machine

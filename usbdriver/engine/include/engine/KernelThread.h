// A passive-level system thread that takes one-byte commands from a queue and hands each to a handler, one at a
// time and in queue order. The kernel device's work thread is one.
//
// Commands come from any thread at once, also from completion routines at DISPATCH_LEVEL: the producers are
// serialised by a spin lock around the single-producer queue, so no command is lost, doubled or torn.
#pragma once

#include "kernel/SmallByteFifo.h"
#include "nt/KeEvent.h"
#include "nt/SpinLock.h"
#include "platform/WinTypes.h"

class KernelThread {
 public:
  // Runs one command in the thread; context is what init was given.
  using Handler = void (*)(UCHAR command, PVOID context);

  static constexpr LONG kStateNone = 0;
  static constexpr LONG kStateStarting = 1;
  static constexpr LONG kStateRunning = 2;  // THREAD_STATE_RUNNING
  static constexpr LONG kStateTerminate = 3;

  KernelThread();
  // Ends the thread if it still runs (term).
  ~KernelThread();
  KernelThread(const KernelThread&) = delete;
  KernelThread& operator=(const KernelThread&) = delete;

  // Passive level only (else false). Starts the thread and waits until it has left the starting state; false
  // when the thread cannot be created. A null handler makes the thread end at once.
  bool init(Handler handler, PVOID context);
  // Any level up to DISPATCH_LEVEL. False when the thread does not run or the queue is full.
  bool queueCmd(UCHAR command, const char* caller);
  // Passive level: asks the thread to end and waits for it. A second call does nothing.
  void term();

  LONG state() const;

 private:
  static VOID threadMain(PVOID context);
  void loop();
  void closeHandle();

  volatile LONG mState = kStateNone;
  Handler mpHandler = nullptr;
  PVOID mpThreadObject = nullptr;
  HANDLE m_hThread = nullptr;  // kept open until term
  KEVENT mWakeEvent;
  PVOID mpContext = nullptr;
  KSPIN_LOCK mQueueLock;
  SmallByteFifo mQueue;
};

// StreamDPCData: the render queue of one MIDI stream. Events wait in a chain under a spin lock; one writing pass
// at a time holds the processing lock (taken by compare-exchange, never waited for on the output path); an event
// written in part stays aside, with its sent offset, and goes first on the next pass; a one-shot timer runs the
// output again while events wait for room.
#pragma once

#include "ks/PortClass.h"
#include "nt/KeDpc.h"
#include "nt/KeTimer.h"
#include "nt/SpinLock.h"

struct StreamDPCData {
  // Any IRQL: empty queue, lock free, not terminating; the timer's DPC runs routine with context.
  void init(PKDEFERRED_ROUTINE routine, PVOID context);
  // Any IRQL <= DISPATCH_LEVEL: appends one event (its own chain is not followed).
  void append(PDMUS_KERNEL_EVENT event);
  // The processing pass only: the partial event first, else the head of the queue unlinked; null when empty.
  PDMUS_KERNEL_EVENT get();
  bool hasQueued();
  // Any IRQL <= DISPATCH_LEVEL, holding the processing lock: the output runs again in milliseconds.
  void setTimer(LONG milliseconds);
  bool tryLock();
  // False when the lock was not held.
  bool unlock();
  bool isTerminating() const;
  // At PASSIVE_LEVEL: waits for a running pass to end and keeps the processing lock, stops the timer and lets a
  // queued timer DPC finish, then gives every queued and partial event back to allocator.
  void term(IAllocatorMXF* allocator);

  PDMUS_KERNEL_EVENT mpHead;
  PDMUS_KERNEL_EVENT mpTail;
  PDMUS_KERNEL_EVENT mpPartial;  // written in part; its bytes from mPartialSent on are still to go
  ULONG mPartialSent;
  volatile LONG mOutProcessingLock;
  volatile LONG mbIsInTerminate;
  KSPIN_LOCK mSpinLock;
  KTIMER mTimer;
  KDPC mDpc;
};

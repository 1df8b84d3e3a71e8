// ChildCallRundown: guards the calls that the streaming context makes into a child's client (the per-period
// exchange callbacks), so that none is made or still running once a detach, an unregistration or a removal has
// run the guard down. One state word, changed only by interlocked compare-exchange, holds the count of calls
// inside and a closed bit; enter and leave never wait.
#pragma once

#include "nt/KeEvent.h"
#include "platform/WinTypes.h"

class ChildCallRundown {
 public:
  ChildCallRundown();
  ChildCallRundown(const ChildCallRundown&) = delete;
  ChildCallRundown& operator=(const ChildCallRundown&) = delete;

  // Up to DISPATCH_LEVEL: true, with one call counted, unless the guard is closed.
  bool enter();
  // Up to DISPATCH_LEVEL: ends the call that enter began.
  void leave();
  // At PASSIVE_LEVEL: closes the guard and waits until the calls inside have left; nests.
  void close();
  // Opens the guard again after close.
  void reopen();

  // Closes the guard for one scope.
  class Closed {
   public:
    explicit Closed(ChildCallRundown& rundown) : mRundown(rundown) { mRundown.close(); }
    ~Closed() { mRundown.reopen(); }
    Closed(const Closed&) = delete;
    Closed& operator=(const Closed&) = delete;

   private:
    ChildCallRundown& mRundown;
  };

 private:
  static constexpr LONG kClosedUnit = 0x10000;
  static constexpr LONG kCallMask = kClosedUnit - 1;

  volatile LONG mState = 0;  // calls inside in the low 16 bits, nested closes above
  KEVENT mIdle;
};

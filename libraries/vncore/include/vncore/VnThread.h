// Core::VnThread: the library's thread object. It starts a platform thread and owns a message queue through which
// any thread runs functions on it, synchronously (call) or posted (post).
//
// The queue is a lock-free stack that producers push onto and that the owning thread detaches whole and reverses
// into its private list, so records of one producer run in the order it queued them. The queue is open only while
// the message state is Accepting; when the loop ends (or the thread ends) it is closed and every record still in it
// is dispatched cancelled (result 0, event set, releaser called), so that no synchronous caller waits for ever. A
// push after the close is refused.
//
// A VnThread lives on the heap and is held through references (Core::Ref): the running thread holds one.
#pragma once

#include <atomic>

#include "platform/WinTypes.h"
#include "vncore/Message.h"
#include "vncore/NoCopy.h"
#include "vncore/Object.h"
#include "vncore/PlatformLayer.h"
#include "vncore/Result.h"
#include "vncore/Semaphore.h"

namespace Core {

class VnThread : public Object, public NoCopy {
 public:
  // Kinds: the thread that initialised the library, the placeholder for threads the library did not start, a
  // driver's main thread; other values are ordinary threads.
  static constexpr ULONG KindMain = 0xdeadbeef;
  static constexpr ULONG KindForeign = 0xbaadf00d;
  static constexpr ULONG KindDriverMain = 0x47110815;

  enum MessageState : LONG { NotAccepting = 0, Accepting = 1, StopRequested = 2 };

  using StartFunction = LONG_PTR (*)(void* userData, VnThread* thread);
  // Called by the loop before each round; a negative result ends the loop.
  using WaitHook = LONG (*)(VnThread* thread, void* waitArgument, LONG timeoutMs);
  using IdleHook = void (*)(VnThread* thread, void* idleArgument);

  // KindMain records the calling thread as its thread; KindDriverMain logs "Core::VnThread::VnThread
  // DriverMainThread".
  explicit VnThread(ULONG kind = 0);
  // Dispatches cancelled whatever is still queued.
  ~VnThread() override;

  // The thread body when no start function is given; -1 unless overridden.
  virtual LONG_PTR run(void* userData);

  // Starts a platform thread running startFunction (userData, this), or run (userData) without one. False for
  // the two marker kinds and when a thread runs ("- already created" logged) or cannot be started.
  bool create(void* userData, StartFunction startFunction = nullptr);
  // The platform thread's body.
  static LONG_PTR threadStart(VnThread* thread);
  // Waits for the thread's end and hands out its exit code. False when no thread runs, from the thread itself and
  // for the marker kinds. Kernel builds return only once the thread object is signalled, also when the thread has
  // finished its body and no longer counts as running.
  bool join(LONG_PTR* exitCode);
  // From the thread itself only (else false; also for the marker kinds): ends it with exitCode. Records still
  // queued, and those whose dispatch the exit cuts short, are cancelled.
  bool exit(LONG_PTR exitCode);

  // The calling thread's object, else the placeholder.
  static VnThread* current();
  static VnThread* mainThread();
  static bool isMain(const VnThread* thread);
  // The caller is this object's thread.
  bool isCurrent() const;
  // A thread id is set.
  bool isRunning() const { return threadId() != 0; }
  // A thread object is set: the name kernel callers use for isRunning.
  bool isCreated() const { return isRunning(); }
  ThreadId threadId() const { return mThreadId.load(std::memory_order_acquire); }
  ULONG kind() const { return mKind; }
  LONG messageState() const { return mMessageState.load(std::memory_order_acquire); }

  // NotAccepting -> Accepting, opening the queue; true when the state was NotAccepting.
  bool enableMessaging();
  bool isAcceptingMessages() const { return messageState() == Accepting; }
  // Accepting -> StopRequested, and wakes the thread.
  void stopMessaging();

  // Pushes a record. BadArgument for null; WrongState (logged) when not accepting: the record stays the caller's.
  Result queueMessage(Message* record);
  // On the thread itself the function runs at once (true). Otherwise a record is allocated and queued; false when
  // the thread does not accept it.
  bool post(Message::CallerFunction callerFunction, void* user, MessageFunction function, void* argument);
  // As post, running target's Object::onMessage; the record holds a reference on target.
  bool postObject(Object* target, void* user, MessageFunction function, void* argument);
  // User build: synchronous, runs on the thread and returns the result, waiting without time-out. On the thread
  // itself it runs at once. -1 (logged) when the thread does not accept the record; 0 when the loop ended before it
  // ran. A thread must not call onto a thread that is waiting for it.
  // Kernel builds: as post (postObject for callObject), returning TRUE when the function ran or was queued and
  // FALSE when the thread refused it; the caller does not wait.
  LONG_PTR call(MessageFunction function, void* argument);
  LONG_PTR call(Message::CallerFunction callerFunction, void* user, MessageFunction function, void* argument);
  LONG_PTR callObject(Object* target, void* user, MessageFunction function, void* argument);

  // Owning thread only. Takes the next record (null when none), waiting on the wake semaphore while the private
  // list is empty and timeoutMs is positive or -1. False (logged) when not accepting and when the wait fails.
  bool getMessage(Message** record, LONG timeoutMs);
  // Dispatches records while accepting: up to maxCount when it is positive; ends when a wait fails, or when none is
  // there and timeoutMs neither is positive nor -1. Returns the number dispatched.
  LONG processMessages(LONG maxCount, LONG timeoutMs);
  // On the thread itself: enables messaging and dispatches until the state leaves Accepting, with the wait hook
  // and the idle hook (run after a round that handled nothing) when given. Ends in NotAccepting with the queue
  // closed. False when not on the thread or when messaging was already enabled (logged).
  bool runMessageLoop(void* waitArgument, WaitHook waitHook, IdleHook idleHook, void* idleArgument, LONG timeoutMs);

 private:
  bool isMarkerKind() const { return mKind == KindMain || mKind == KindForeign; }
  // Pushes onto the shared stack; false when the queue is closed.
  bool push(Message* record);
  void wake();
  // Moves the shared stack into the private list in posting order, after waiting when waiting is allowed.
  bool fetch(LONG timeoutMs);
  // Moves a detached stack (newest first) to the front of the private list, which reverses it.
  void adopt(Message* stack);
  Message* takeFirst();
  // Closes the queue and dispatches cancelled every record in it, oldest first.
  void closeQueue();
  void cancelList();
  // Dispatches one record taken from the list, keeping it on the dispatching stack meanwhile.
  void dispatchTaken(Message* record);
  // Cancels the records whose dispatch an exit of the thread cut short.
  void cancelDispatching();
  LONG_PTR callRecord(Message* record);
  // Allocates a record, lets init fill it and queues it; the record is freed when the queue refuses it.
  template <typename Init>
  bool queueNewRecord(Init init);
  // The thread's last steps: exit code, lookup, queue, handle (user build), id, then its reference.
  void finish(LONG_PTR exitCode);
  // Closes the thread handle still in the object.
  void closeKeptHandle();

  std::atomic<ThreadId> mThreadId{0};
  std::atomic<HANDLE> mThreadHandle{nullptr};
  void* mpUserData = nullptr;
  StartFunction mpStartFunction = nullptr;
  LONG_PTR mExitCode = 0;
  const ULONG mKind;
  std::atomic<Message*> mpMessageStack;
  Message* mpMessageList = nullptr;
  // The records being dispatched, innermost first, linked through mpNext.
  Message* mpDispatching = nullptr;
  std::atomic<LONG> mMessageState{NotAccepting};
  VnSemaphore mWakeSemaphore{0};
  Message::Releaser mpRecordReleaser = Message::free;
};

}  // namespace Core

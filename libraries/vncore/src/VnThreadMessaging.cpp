// The message queue of Core::VnThread.
#include "ThreadState.h"
#include "vncore/Event.h"
#include "vncore/Memory.h"
#include "vncore/Trace.h"
#include "vncore/VnThread.h"
#include "vncore/Wait.h"

namespace Core {
namespace {

// Only its address matters: it marks a closed stack and is never linked, dispatched or freed as a
// message.
Message gClosedQueue{};

const char notAccepting[] = "VnThread::queueMessage - not accepting messages\n";

// Whether a time-out lets the thread wait for the wake semaphore.
bool waits(LONG timeoutMs) {
  return timeoutMs > 0 || timeoutMs == NoTimeout;
}

Message* allocateRecord() {
  return static_cast<Message*>(Core::alloc(sizeof(Message)));
}

}  // namespace

Message* closedQueue() {
  return &gClosedQueue;
}

// Succeeds only from NotAccepting, so a second call fails while messages are accepted or a stop is
// pending. The stack opens after the state changes, and a push in between is still refused by the
// closed marker.
bool VnThread::enableMessaging() {
  LONG expected = NotAccepting;
  if (!mMessageState.compare_exchange_strong(expected, Accepting, std::memory_order_acq_rel)) {
    return false;
  }
  Message* closed = closedQueue();
  mpMessageStack.compare_exchange_strong(closed, nullptr, std::memory_order_acq_rel);
  return true;
}

// Only asks for the stop. The wake lets a thread blocked in fetch notice the new state, and
// runMessageLoop then cancels what is left.
void VnThread::stopMessaging() {
  LONG expected = Accepting;
  if (mMessageState.compare_exchange_strong(expected, StopRequested, std::memory_order_acq_rel)) {
    wake();
  }
}

void VnThread::wake() {
  // Takes back a signal nobody has used yet, so that repeated wakes don't pile up.
  mWakeSemaphore.wait(0);
  mWakeSemaphore.release();
}

// Adds the record at the head without a lock. A failed exchange reloads the head, so a queue
// closed in the meantime is noticed on the next round.
bool VnThread::push(Message* record) {
  Message* head = mpMessageStack.load(std::memory_order_acquire);
  do {
    if (head == closedQueue()) {
      return false;
    }
    record->mpNext = head;
  } while (!mpMessageStack.compare_exchange_weak(head, record, std::memory_order_acq_rel, std::memory_order_acquire));
  // Only the push onto an empty stack signals. Later ones join a batch that has been announced
  // already, because fetch takes the whole stack at once.
  if (head == nullptr) {
    wake();
  }
  return true;
}

// On any failure the record was not linked and still belongs to the caller.
Result VnThread::queueMessage(Message* record) {
  if (record == nullptr) {
    return Result::BadArgument;
  }
  if (!isAcceptingMessages() || !push(record)) {
    debugPrint(notAccepting);
    return Result::WrongState;
  }
  return Result::Success;
}

// On the thread itself the function runs at once, ahead of messages that are already queued. From
// other threads true means queued, not handled.
bool VnThread::post(Message::CallerFunction callerFunction, void* user, MessageFunction function, void* argument) {
  if (isCurrent()) {
    if (callerFunction != nullptr) {
      callerFunction(user, function, argument);
    }
    return true;
  }
  return queueNewRecord(
      [&](Message* record) { Message::init(record, mpRecordReleaser, callerFunction, user, function, argument); });
}

bool VnThread::postObject(Object* target, void* user, MessageFunction function, void* argument) {
  if (isCurrent()) {
    if (target != nullptr) {
      // The reference keeps the target alive if the handler drops the last other one.
      target->addRef();
      target->onMessage(user, function, argument);
      target->release();
    }
    return true;
  }
  return queueNewRecord(
      [&](Message* record) { Message::initForObject(record, mpRecordReleaser, target, user, function, argument); });
}

template <typename Init>
bool VnThread::queueNewRecord(Init init) {
  if (!isAcceptingMessages()) {
    return false;
  }
  Message* record = allocateRecord();
  if (record == nullptr) {
    return false;
  }
  init(record);
  if (queueMessage(record) != Result::Success) {
    Message::free(record);
    return false;
  }
  return true;
}

// Where calls don't wait, the message is posted and the result is TRUE or FALSE for the posting,
// not the function's own value.
LONG_PTR VnThread::call(MessageFunction function, void* argument) {
  if (!PlatformLayer::callsWait()) {
    return post(callFunction, nullptr, function, argument) ? TRUE : FALSE;
  }
  if (isCurrent()) {
    return callFunction(nullptr, function, argument);
  }
  Message record;
  // The null releaser goes with a record on the stack, unlike the allocated records of post.
  Message::init(&record, nullptr, callFunction, nullptr, function, argument);
  return callRecord(&record);
}

LONG_PTR VnThread::call(Message::CallerFunction callerFunction, void* user, MessageFunction function, void* argument) {
  if (!PlatformLayer::callsWait()) {
    return post(callerFunction, user, function, argument) ? TRUE : FALSE;
  }
  Message record;
  Message::init(&record, nullptr, callerFunction, user, function, argument);
  return callRecord(&record);
}

LONG_PTR VnThread::callObject(Object* target, void* user, MessageFunction function, void* argument) {
  if (!PlatformLayer::callsWait()) {
    return postObject(target, user, function, argument) ? TRUE : FALSE;
  }
  Message record;
  Message::initForObject(&record, nullptr, target, user, function, argument);
  return callRecord(&record);
}

// Runs the record directly on the thread itself, otherwise queues it and blocks until the event is
// set. A failure to create the event or to queue gives -1.
LONG_PTR VnThread::callRecord(Message* record) {
  if (isCurrent()) {
    Message::dispatch(record, false);
    return record->mResult;
  }
  Event done;
  if (done.create(false, false) != Result::Success) {
    Message::destroy(record);
    return -1;
  }
  // Must be set before queueing, because the other thread may dispatch the record at once.
  record->mpEvent = &done;
  if (queueMessage(record) != Result::Success) {
    record->mpEvent = nullptr;
    Message::destroy(record);
    return -1;
  }
  // The record lives on this stack until the thread has dispatched it.
  while (done.wait(NoTimeout) != Result::Success) {
  }
  return record->mResult;
}

// Moves everything pushed so far to the private list. True does not promise a message, since the
// stack may be empty after a poll or after a wake from stopMessaging.
bool VnThread::fetch(LONG timeoutMs) {
  if (waits(timeoutMs) && mWakeSemaphore.wait(timeoutMs) != Result::Success) {
    return false;
  }
  Message* head = mpMessageStack.load(std::memory_order_acquire);
  // A compare-exchange is used so that a closed marker stays in place. Storing null blindly would
  // reopen the queue.
  while (head != nullptr && head != closedQueue() &&
         !mpMessageStack.compare_exchange_weak(head, nullptr, std::memory_order_acq_rel, std::memory_order_acquire)) {
  }
  if (head != closedQueue()) {
    adopt(head);
  }
  return true;
}

// Turns the newest-first stack into oldest-first order: pushes A, B, C arrive as C, B, A and leave
// the list as A, B, C. Records go in front of the list, so callers must have emptied it first.
void VnThread::adopt(Message* stack) {
  while (stack != nullptr) {
    Message* next = stack->mpNext;
    stack->mpNext = mpMessageList;
    mpMessageList = stack;
    stack = next;
  }
}

Message* VnThread::takeFirst() {
  Message* record = mpMessageList;
  if (record != nullptr) {
    mpMessageList = record->mpNext;
    record->mpNext = nullptr;
  }
  return record;
}

bool VnThread::getMessage(Message** record, LONG timeoutMs) {
  if (record == nullptr) {
    return false;
  }
  *record = nullptr;
  const LONG state = messageState();
  if (state != Accepting) {
    debugPrint("%s mMessageState %d unexpected\n", "Core::VnThread::getMessage", static_cast<int>(state));
    return false;
  }
  if (mpMessageList == nullptr && !fetch(timeoutMs)) {
    return false;
  }
  *record = takeFirst();
  // The record can be null here even though the call succeeded.
  return true;
}

LONG VnThread::processMessages(LONG maxCount, LONG timeoutMs) {
  LONG count = 0;
  while (isAcceptingMessages()) {
    // A maxCount of 0 or less sets no limit.
    if (maxCount > 0 && count >= maxCount) {
      break;
    }
    if (mpMessageList == nullptr && !fetch(timeoutMs)) {
      break;
    }
    Message* record = takeFirst();
    if (record != nullptr) {
      dispatchTaken(record);
      // An empty wake-up with a waiting time-out starts a new wait of the full length, while a
      // poll ends here.
      ++count;
    } else if (!waits(timeoutMs)) {
      break;
    }
  }
  return count;
}

// Must run on the thread itself. Each round calls the wait hook, handles messages and then perhaps
// the idle hook, until the state leaves Accepting.
bool VnThread::runMessageLoop(void* waitArgument, WaitHook waitHook, IdleHook idleHook, void* idleArgument,
                              LONG timeoutMs) {
  if (!isRunning() || !isCurrent()) {
    return false;
  }
  if (!enableMessaging()) {
    debugPrint("%s enableMessaging() failed\n", "Core::VnThread::runMessageLoop");
    return false;
  }
  while (isAcceptingMessages()) {
    LONG handled = 0;
    if (waitHook != nullptr) {
      handled = waitHook(this, waitArgument, NoTimeout);
      // A negative result from the hook ends the loop. The exchange leaves a stop request made
      // meanwhile untouched.
      if (handled < 0) {
        LONG expected = Accepting;
        mMessageState.compare_exchange_strong(expected, NotAccepting, std::memory_order_acq_rel);
        handled = 0;
      }
      if (!isAcceptingMessages()) {
        break;
      }
    }
    handled += processMessages(-1, timeoutMs);
    if (!isAcceptingMessages()) {
      break;
    }
    // With a wait hook, idling happens only in a round that handled nothing. Without one it
    // follows every round.
    if (idleHook != nullptr && (waitHook == nullptr || handled == 0)) {
      idleHook(this, idleArgument);
    }
  }
  closeQueue();
  mMessageState.store(NotAccepting, std::memory_order_release);
  return true;
}

// Marks the stack closed first, so that no push can slip in, then cancels the fetched records
// before the newer stacked ones. Cancelling instead of dropping them gives each record its
// dispatch, and calling this again is harmless.
void VnThread::closeQueue() {
  Message* stack = mpMessageStack.exchange(closedQueue(), std::memory_order_acq_rel);
  if (stack == closedQueue()) {
    stack = nullptr;
  }
  cancelList();
  adopt(stack);
  cancelList();
}

// Links records being handled through mpNext, innermost first, as a handler may process messages
// itself. If a handler exits the thread, dispatch never returns and finish cancels the records
// through this chain.
void VnThread::dispatchTaken(Message* record) {
  Message* outer = mpDispatching;
  record->mpNext = outer;
  mpDispatching = record;
  Message::dispatch(record, false);
  // The saved pointer is used because the record may no longer exist after its dispatch.
  mpDispatching = outer;
}

void VnThread::cancelDispatching() {
  while (Message* record = mpDispatching) {
    // Unlinked before the dispatch, after which the record must not be touched.
    mpDispatching = record->mpNext;
    record->mpNext = nullptr;
    Message::dispatch(record, true);
  }
}

void VnThread::cancelList() {
  while (Message* record = takeFirst()) {
    Message::dispatch(record, true);
  }
}

}  // namespace Core

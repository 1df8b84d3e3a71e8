/*
 * Carries one unit of work in a Message record from setup to completion. An init method fills the
 * record, and dispatch either runs it through its target object or caller function or cancels it,
 * storing the outcome in mResult. Then the record is stripped of its links, the event is set and
 * the releaser is called. Cancelling goes the same way, so a waiter is woken in both cases.
 */
#include "vncore/Message.h"

#include "vncore/Event.h"
#include "vncore/Memory.h"

namespace Core {
namespace {

// Clears the record's links to its work and hands back the event and releaser it had.
void detach(Message* record, Event** event, Message::Releaser* releaser) {
  Object* target = record->mpTarget;
  record->mpTarget = nullptr;
  record->mpCallerFunction = nullptr;
  *event = record->mpEvent;
  *releaser = record->mpReleaser;
  record->mpEvent = nullptr;
  record->mpReleaser = nullptr;
  // Gives back the reference taken in initForObject. The record is already cleared by now, so it
  // holds no pointer to an object that this may delete.
  if (target != nullptr) {
    target->release();
  }
}

// Sets the event and calls the releaser; the record may be gone after the event is set.
void complete(Message* record, Event* event, Message::Releaser releaser) {
  if (event != nullptr) {
    event->set();
  }
  if (releaser != nullptr) {
    releaser(record);
  }
}

}  // namespace

void Message::init(Message* record, Releaser releaser, CallerFunction callerFunction, void* user,
                   MessageFunction function, void* argument) {
  record->mpEvent = nullptr;
  record->mpUser = user;
  record->mpFunction = function;
  record->mpArgument = argument;
  // The result stays -1 if dispatch finds neither a target nor a caller function.
  record->mResult = -1;
  record->mpNext = nullptr;
  record->mpTarget = nullptr;
  record->mpCallerFunction = callerFunction;
  record->mpReleaser = releaser;
}

void Message::initForObject(Message* record, Releaser releaser, Object* target, void* user, MessageFunction function,
                            void* argument) {
  init(record, releaser, nullptr, user, function, argument);
  record->mpTarget = target;
  if (target != nullptr) {
    target->addRef();
  }
}

void Message::dispatch(Message* record, bool cancel) {
  // A cancelled record gets result 0 without its function being run.
  if (cancel) {
    if (record->mpTarget != nullptr || record->mpCallerFunction != nullptr) {
      record->mResult = 0;
    }
  } else if (record->mpTarget != nullptr) {
    record->mResult = record->mpTarget->onMessage(record->mpUser, record->mpFunction, record->mpArgument);
  } else if (record->mpCallerFunction != nullptr) {
    record->mResult = record->mpCallerFunction(record->mpUser, record->mpFunction, record->mpArgument);
  }
  Event* event;
  Releaser releaser;
  // Event and releaser are copied out first, because a thread woken by the event may reuse or free
  // the record. After that the record serves only as the argument to the releaser.
  detach(record, &event, &releaser);
  complete(record, event, releaser);
}

void Message::destroy(Message* record) {
  dispatch(record, true);
}

void Message::free(Message* record) {
  // Without this the releaser would also be handed a record that is freed right below.
  record->mpReleaser = nullptr;
  destroy(record);
  Core::free(record);
}

// Has the parameters that dispatch passes to a caller function, so it can serve as one that simply
// calls the function with its argument.
LONG_PTR callFunction(void*, MessageFunction function, void* argument) {
  return function != nullptr ? function(argument) : 0;
}

}  // namespace Core

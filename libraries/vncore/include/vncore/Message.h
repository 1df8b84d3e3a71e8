// Core::Message: one record of a VnThread's message queue. A record runs its target's Object::onMessage when it
// has a target, else its caller function; it is dispatched at most once, then its completion event is set and its
// releaser called.
#pragma once

#include "platform/WinTypes.h"
#include "vncore/Object.h"

namespace Core {

class Event;

struct Message {
  // Runs function with argument on behalf of user; its result is the record's.
  using CallerFunction = LONG_PTR (*)(void* user, MessageFunction function, void* argument);
  // Takes a record back when it is done.
  using Releaser = void (*)(Message* record);

  Event* mpEvent;
  void* mpUser;
  MessageFunction mpFunction;
  void* mpArgument;
  LONG_PTR mResult;
  Message* mpNext;
  Object* mpTarget;
  CallerFunction mpCallerFunction;
  Releaser mpReleaser;

  // Fill a record: result -1, no event, no link.
  static void init(Message* record, Releaser releaser, CallerFunction callerFunction, void* user,
                   MessageFunction function, void* argument);
  // Takes a reference on target.
  static void initForObject(Message* record, Releaser releaser, Object* target, void* user, MessageFunction function,
                            void* argument);

  // Runs the record (with cancel: runs nothing, result 0), drops its target, then sets its event and calls its
  // releaser. The record is not touched after its event is set, so it may live on the waiter's stack.
  static void dispatch(Message* record, bool cancel);
  // Ends a record: one never dispatched gets result 0; then as dispatch.
  static void destroy(Message* record);
  // Destroys a record from Core::alloc and frees it; the releaser of posted records.
  static void free(Message* record);
};
static_assert(sizeof(Message) == 9 * sizeof(void*));

// function (argument), or 0 for a null function; the caller function of Core::VnThread::call.
LONG_PTR callFunction(void* ignored, MessageFunction function, void* argument);

}  // namespace Core

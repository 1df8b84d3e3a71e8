#include "LiveObjects.h"

#include <pthread.h>

#include <cstring>
#include <deque>
#include <map>
#include <mutex>

namespace nt::detail {
namespace {

struct Live {
  const void* table;  // the first word of the object as constructed
  const char* kind;
  DriverId owner;
};

struct Gone {
  const char* kind;
  DriverId owner;
  const char* end;
};

// How many gone objects are remembered for the message, newest kept.
constexpr std::size_t kGoneKept = 16384;

constexpr const char* kFreed = "was freed with the storage that held it";
constexpr const char* kFrameReturned = "lies in a stack frame that has returned";
constexpr const char* kThreadEnded = "lies on the stack of a thread that has ended";
constexpr const char* kWrittenOver = "was written over since it was initialised";

struct Objects {
  std::mutex lock;
  std::map<ULONG_PTR, Live> live;  // by address
  std::map<ULONG_PTR, Gone> gone;
  std::deque<ULONG_PTR> goneOrder;  // oldest first; may name addresses that live again
};

Objects& objects() {
  static auto* const shared = new Objects;
  return *shared;
}

struct StackRange {
  ULONG_PTR low;
  ULONG_PTR high;
};

thread_local StackRange tStack{0, 0};

// The calling thread's stack, as the host's threads library placed it.
StackRange currentStack() {
  if (tStack.high == 0) {
    pthread_attr_t attributes;
    if (pthread_getattr_np(pthread_self(), &attributes) == 0) {
      void* base = nullptr;
      size_t bytes = 0;
      if (pthread_attr_getstack(&attributes, &base, &bytes) == 0) {
        tStack = {reinterpret_cast<ULONG_PTR>(base), reinterpret_cast<ULONG_PTR>(base) + bytes};
      }
      pthread_attr_destroy(&attributes);
    }
  }
  return tStack;
}

// Under the lock: the live object at found is gone for the reason end.
std::map<ULONG_PTR, Live>::iterator bury(Objects& shared, std::map<ULONG_PTR, Live>::iterator found, const char* end) {
  shared.gone[found->first] = Gone{found->second.kind, found->second.owner, end};
  shared.goneOrder.push_back(found->first);
  if (shared.goneOrder.size() > kGoneKept) {
    shared.gone.erase(shared.goneOrder.front());
    shared.goneOrder.pop_front();
  }
  return shared.live.erase(found);
}

// Under the lock: buries the live objects in [start, end); returns how many live objects are left in [end, limit).
ULONG buryRange(Objects& shared, ULONG_PTR start, ULONG_PTR end, ULONG_PTR limit, const char* why) {
  auto at = shared.live.lower_bound(start);
  while (at != shared.live.end() && at->first < end) {
    at = bury(shared, at, why);
  }
  ULONG left = 0;
  for (; at != shared.live.end() && at->first < limit; ++at) {
    ++left;
  }
  return left;
}

// How many objects the thread initialised on its own stack that may still be live; at its end they are gone.
struct StackObjects {
  ULONG count = 0;
  ~StackObjects() {
    if (count == 0 || tStack.high == 0) {
      return;
    }
    Objects& shared = objects();
    std::lock_guard guard(shared.lock);
    buryRange(shared, tStack.low, tStack.high, tStack.high, kThreadEnded);
    count = 0;
  }
};

thread_local StackObjects tStackObjects;

const void* firstWord(const void* object) {
  const void* word = nullptr;
  std::memcpy(&word, object, sizeof word);
  return word;
}

}  // namespace

void noteObjectInitialised(const void* object, const char* kind, DriverId owner) {
  const auto at = reinterpret_cast<ULONG_PTR>(object);
  const StackRange stack = currentStack();
  const bool onStack = at >= stack.low && at < stack.high;
  Objects& shared = objects();
  {
    std::lock_guard guard(shared.lock);
    shared.live[at] = Live{firstWord(object), kind, owner};
    shared.gone.erase(at);
  }
  if (onStack) {
    ++tStackObjects.count;
  }
}

void forgetObjectsFreedIn(const void* start, SIZE_T bytes) {
  const auto from = reinterpret_cast<ULONG_PTR>(start);
  Objects& shared = objects();
  std::lock_guard guard(shared.lock);
  buryRange(shared, from, from + bytes, from + bytes, kFreed);
}

void forgetObjectsBelowFrame(const void* frame) {
  if (tStackObjects.count == 0) {
    return;
  }
  const StackRange stack = currentStack();
  const auto at = reinterpret_cast<ULONG_PTR>(frame);
  if (at < stack.low || at >= stack.high) {
    return;
  }
  Objects& shared = objects();
  std::lock_guard guard(shared.lock);
  tStackObjects.count = buryRange(shared, stack.low, at, stack.high, kFrameReturned);
}

ObjectRecord lookUpObject(const void* object) {
  const auto at = reinterpret_cast<ULONG_PTR>(object);
  Objects& shared = objects();
  std::lock_guard guard(shared.lock);
  if (const auto found = shared.live.find(at); found != shared.live.end()) {
    const Live live = found->second;
    if (firstWord(object) == live.table) {
      return {ObjectRecord::State::live, live.kind, live.owner, {}};
    }
    bury(shared, found, kWrittenOver);
    return {ObjectRecord::State::gone, live.kind, live.owner, kWrittenOver};
  }
  if (const auto found = shared.gone.find(at); found != shared.gone.end()) {
    return {ObjectRecord::State::gone, found->second.kind, found->second.owner, found->second.end};
  }
  return {};
}

}  // namespace nt::detail

/*
 * Keeps the callbacks to run at termination in a linked stack that is changed by atomic exchanges
 * instead of under a lock. Adding pushes a node at the head and running pops from there, so the
 * newest callback runs first.
 */
#include <atomic>

#include "ModuleState.h"
#include "vncore/Memory.h"
#include "vncore/VnCore.h"

namespace Core {
namespace {

struct TermNode {
  TermCallback mpCallback;
  void* mpUserData;
  TermNode* mpNext;
};

std::atomic<TermNode*> gpTermCallbacks{nullptr};

TermNode* pop() {
  TermNode* head = gpTermCallbacks.load(std::memory_order_acquire);
  // A failed exchange reloads head, so the loop needs no body; it ends with null once the stack is
  // empty.
  while (head != nullptr && !gpTermCallbacks.compare_exchange_weak(head, head->mpNext, std::memory_order_acq_rel,
                                                                   std::memory_order_acquire)) {
  }
  return head;
}

}  // namespace

bool addTermCallback(TermCallback callback, void* userData) {
  if (callback == nullptr) {
    return false;
  }
  TermNode* node = static_cast<TermNode*>(Core::alloc(sizeof(TermNode)));
  if (node == nullptr) {
    return false;
  }
  node->mpCallback = callback;
  node->mpUserData = userData;
  node->mpNext = gpTermCallbacks.load(std::memory_order_relaxed);
  // On failure the current head is stored into node->mpNext, which relinks the node for the next
  // try. The release order makes its fields visible to the acquiring load in pop.
  while (!gpTermCallbacks.compare_exchange_weak(node->mpNext, node, std::memory_order_release,
                                                std::memory_order_relaxed)) {
  }
  return true;
}

void runTermCallbacks() {
  // The node is off the stack before its callback runs, so a callback may add another one, which
  // this loop then runs too.
  while (TermNode* node = pop()) {
    node->mpCallback(node->mpUserData);
    Core::free(node);
  }
}

}  // namespace Core

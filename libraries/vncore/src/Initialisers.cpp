/*
 * Holds back initialiser callbacks until the library is initialised. Nodes queued before that wait
 * in gPending, an intrusive list that allocates nothing, so a node must outlive its wait there.
 * Once isInitialised() is true, queueing calls the callback at once.
 */
#include "vncore/Initialiser.h"

#include "vncore/VnCore.h"

namespace Core {
namespace {

struct PendingList {
  Initialiser* mpHead = nullptr;
  Initialiser* mpTail = nullptr;

  void append(Initialiser* node) {
    node->mpNext = nullptr;
    if (mpTail != nullptr) {
      mpTail->mpNext = node;
    } else {
      mpHead = node;
    }
    mpTail = node;
  }

  // Empties the list and returns its first node; the nodes stay linked.
  Initialiser* takeAll() {
    Initialiser* head = mpHead;
    mpHead = nullptr;
    mpTail = nullptr;
    return head;
  }
};

// constinit sets up the list at compile time, so static constructors in other files can already
// append to it.
constinit PendingList gPending;

}  // namespace

Initialiser* registerInitialiser(Initialiser* node, Initialiser::Callback callback, void* data, LONG key) {
  if (node == nullptr) {
    return nullptr;
  }
  node->mpCallback = callback;
  node->mpData = data;
  node->mpNext = nullptr;
  node->mKey = key;
  queueInitialiser(node);
  return node;
}

void queueInitialiser(Initialiser* node) {
  if (node == nullptr || node->mpCallback == nullptr) {
    return;
  }
  if (isInitialised()) {
    node->mpCallback(node);
  } else {
    gPending.append(node);
  }
}

void runInitialisers(LONG key) {
  // The list is emptied first, so nodes kept for another key, or queued by a callback, go onto a
  // fresh list and are not visited again in this pass.
  Initialiser* node = gPending.takeAll();
  while (node != nullptr) {
    // The successor is read before the callback, which may queue the node again and so overwrite
    // mpNext.
    Initialiser* next = node->mpNext;
    node->mpNext = nullptr;
    if (node->mKey == key) {
      node->mpCallback(node);
    } else {
      gPending.append(node);
    }
    node = next;
  }
}

}  // namespace Core

// Initialisers: callbacks that parts of a module register, usually from static objects, before the library is up.
// VnCore::init runs those of key 0; other keys run on demand. The pending list has no lock: registration happens
// before VnCore::init or in the thread that owns the module.
#pragma once

#include "platform/WinTypes.h"

namespace Core {

struct Initialiser {
  using Callback = void (*)(Initialiser* node);

  Callback mpCallback;
  void* mpData;
  Initialiser* mpNext;
  LONG mKey;
};

// Fills the node and queues it (queueInitialiser); a null callback leaves it unregistered. Returns the node.
Initialiser* registerInitialiser(Initialiser* node, Initialiser::Callback callback, void* data, LONG key);
// Runs the node's callback at once when the module is initialised (whatever its key), else appends it to the
// pending list. Ignores a null node or callback.
void queueInitialiser(Initialiser* node);
// Runs and removes the pending nodes of key, in registration order; the others keep their order.
void runInitialisers(LONG key);

}  // namespace Core

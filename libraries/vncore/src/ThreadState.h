// Module-internal state shared by the thread files.
#pragma once

#include "vncore/Message.h"

namespace Core {

class VnThread;

// The stack head of a closed queue: a push that finds it is refused.
Message* closedQueue();
// Null before Core::threadsInit and after Core::threadsTerm.
VnThread* mainThreadObject();
VnThread* placeholderThread();

}  // namespace Core

// Internal: the spaces the seal covers (machine/UserPageSeal.h) and the hooks AddressSpace calls.
#pragma once

#include "machine/AddressSpace.h"
#include "machine/FaultHandler.h"
#include "machine/UserPageSeal.h"

namespace machine {

class UserPageSeal {
 public:
  static void add(AddressSpace* space);
  static void remove(AddressSpace* space);
  // After a guarded copy: seals again when the calling thread runs kernel code, so that the copy leaves no page
  // open to it.
  static void resealAfterGuardedAccess();
  static void sealAll();
  // A space opened outside the fault handler (a guarded copy).
  static void noteOpened();
  static FaultVerdict classify(const Fault& fault);
};

}  // namespace machine

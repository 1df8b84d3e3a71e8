// Internal: an object type names a kind of machine object that ObReferenceObjectByHandle can ask for.
#pragma once

#include "machine/KernelObject.h"
#include "nt/ObjectManager.h"

struct OBJECT_TYPE {
  const char* name;
  bool (*isInstance)(const machine::KernelObject& object);
};

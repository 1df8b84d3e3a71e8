// The object manager's own side: the System process, kernel handles and the references drivers hold on objects.
#pragma once

#include <memory>

#include "machine/KernelObject.h"
#include "machine/Process.h"
#include "nt/KeTypes.h"

namespace nt {

// The System process: system threads and the DPC thread run in it, and kernel handles live in its table.
machine::Process& systemProcess();
bool isKernelHandle(HANDLE handle);

// The pointer a driver sees for object, with one reference taken, for the kernel services that hand out objects.
PVOID referenceObject(std::shared_ptr<machine::KernelObject> object);
// The references drivers hold on the object at pointer (0 for none), for tests.
LONG_PTR objectReferences(const void* pointer);

}  // namespace nt

#include "kernel/KeReference.h"

#include "nt/ObjectManager.h"
#include "nt/PsThread.h"

void keReferenceObject(PVOID object, const char* /*tag*/) {
  if (object != nullptr) {
    ObfReferenceObject(object);
  }
}

void keDereferenceObject(PVOID object, const char* /*tag*/) {
  if (object != nullptr) {
    ObDereferenceObject(object);
  }
}

PKEVENT keReferenceObjectByHandle(HANDLE handle) {
  // A system thread would look the handle up in the System process's table, not in the client's.
  if (handle == nullptr || PsIsSystemThread(PsGetCurrentThread())) {
    return nullptr;
  }
  PVOID object = nullptr;
  if (!NT_SUCCESS(
          ObReferenceObjectByHandle(handle, EVENT_MODIFY_STATE, *ExEventObjectType, UserMode, &object, nullptr))) {
    return nullptr;
  }
  return static_cast<PKEVENT>(object);
}

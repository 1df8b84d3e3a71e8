/*
 * Wraps a few kernel calls so that awkward input has a defined result: a wait the current IRQL
 * does not allow is refused, null objects are skipped on reference and dereference, and paged
 * allocation gives null at DISPATCH_LEVEL or above. An event obtained from a handle carries a
 * reference, which the caller must drop with keDereferenceObject.
 */
#include "kernel/KeHelpers.h"

#include "nt/Irql.h"
#include "nt/KeWait.h"
#include "nt/ObjectManager.h"
#include "nt/Pool.h"
#include "nt/PsThread.h"
#include "vncore/Trace.h"

namespace {

constexpr LONGLONG kTicksPerMillisecond = 10'000;

}  // namespace

NTSTATUS KeWaitForEvent(PVOID object, LONG timeoutMs, LONG callerId) {
  const KIRQL irql = KeGetCurrentIrql();
  if (irql > PASSIVE_LEVEL && (timeoutMs != 0 || irql > DISPATCH_LEVEL)) {
    Core::debugPrint("KeWaitForEvent - invalid IRQ Level %d / timeout %d /ID %d", irql, timeoutMs, callerId);
    return STATUS_SUCCESS;
  }
  if (timeoutMs < 0) {
    return KeWaitForSingleObject(object, Executive, KernelMode, FALSE, nullptr);
  }
  LARGE_INTEGER timeout;
  timeout.QuadPart = -(LONGLONG{timeoutMs} * kTicksPerMillisecond);
  return KeWaitForSingleObject(object, Executive, KernelMode, FALSE, &timeout);
}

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
  // UserMode makes the lookup check the access granted to the handle, and ExEventObjectType
  // refuses a handle to another kind of object, so the cast below is sound.
  if (!NT_SUCCESS(
          ObReferenceObjectByHandle(handle, EVENT_MODIFY_STATE, *ExEventObjectType, UserMode, &object, nullptr))) {
    return nullptr;
  }
  return static_cast<PKEVENT>(object);
}

PVOID keAllocatePaged(SIZE_T size) {
  if (KeGetCurrentIrql() >= DISPATCH_LEVEL) {
    return nullptr;
  }
  return ExAllocatePool(PagedPool, size);
}

/*
 * Counts the references drivers hold on machine objects and turns handles and process ids into
 * referenced pointers. References maps each object to a shared pointer and a count, which keeps
 * the object alive until the count reaches zero. DriverReferences separately keeps a net total per
 * driver, fed by the public routines with their caller's address. The internal referenceObject
 * raises only the object's count, so a routine that hands its result to a driver must charge the
 * driver itself. Each table has its own lock.
 */
#include "nt/ObjectManager.h"

#include <link.h>

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

#include "KernelHandles.h"
#include "KernelObjects.h"
#include "ObjectTypes.h"
#include "machine/Event.h"
#include "machine/Thread.h"
#include "nt/BugCheck.h"
#include "nt/DriverContext.h"
#include "nt/KernelRules.h"
#include "nt/ObjectAttributes.h"
#include "nt/ProcessAttach.h"
#include "nt/PsThread.h"
#include "nt/ReferenceHandOver.h"
#include "nt/RuleBugCheck.h"
#include "nt/SystemObjects.h"
#include "nt/UnloadChecks.h"

namespace {

// The cast also accepts classes derived from T, so an object matches its type through any
// subclass.
template <class T>
bool isA(const machine::KernelObject& object) {
  return dynamic_cast<const T*>(&object) != nullptr;
}

OBJECT_TYPE gThreadType{"Thread", isA<machine::Thread>};
OBJECT_TYPE gEventType{"Event", isA<machine::Event>};
// The exported type variables point to these pointers, so a driver passes *PsThreadType or
// *ExEventObjectType as the wanted type.
POBJECT_TYPE gThreadTypePointer = &gThreadType;
POBJECT_TYPE gEventTypePointer = &gEventType;

// The objects drivers hold pointers to, each kept alive while its count is above zero.
class References {
 public:
  static References& instance() {
    // Allocated once and never deleted, so code that still drops references while the process
    // exits finds a live table.
    static References* const references = new References;
    return *references;
  }

  LONG_PTR add(std::shared_ptr<machine::KernelObject> object) {
    std::lock_guard guard(mLock);
    // The key is read before object is moved from. A new entry starts at count 0 and leaves here
    // with 1; a known one keeps its count and goes up by one.
    Entry& entry = mEntries[object.get()];
    entry.object = std::move(object);
    return ++entry.count;
  }

  // One more reference on an object already held; 0 when it is not held.
  LONG_PTR addExisting(const machine::KernelObject* object) {
    std::lock_guard guard(mLock);
    const auto found = mEntries.find(object);
    // Entries are erased when they reach zero, so 0 cannot be mistaken for the count of a held
    // object.
    return found != mEntries.end() ? ++found->second.count : 0;
  }

  // -1 when the object is not held; the object itself may go with the last reference.
  LONG_PTR drop(const machine::KernelObject* object) {
    // Locals are destroyed in reverse order, so declaring last before the guard makes the object's
    // destructor run with mLock free. A destructor that drops references of its own would
    // otherwise wait for a lock its own thread holds.
    std::shared_ptr<machine::KernelObject> last;  // released after the lock
    std::lock_guard guard(mLock);
    const auto found = mEntries.find(object);
    if (found == mEntries.end()) {
      return -1;
    }
    const LONG_PTR left = --found->second.count;
    if (left == 0) {
      // The pointer is moved out before the erase, which would otherwise destroy the object under
      // the lock.
      last = std::move(found->second.object);
      mEntries.erase(found);
    }
    return left;
  }

  LONG_PTR count(const machine::KernelObject* object) {
    std::lock_guard guard(mLock);
    const auto found = mEntries.find(object);
    return found != mEntries.end() ? found->second.count : 0;
  }

 private:
  struct Entry {
    std::shared_ptr<machine::KernelObject> object;
    LONG_PTR count = 0;
  };
  std::mutex mLock;
  std::unordered_map<const machine::KernelObject*, Entry> mEntries;
};

// The references each driver took through the object services and did not drop, net. Calls the platform makes
// on its own behalf are not counted.
class DriverReferences {
 public:
  static DriverReferences& instance() {
    static DriverReferences* const references = new DriverReferences;
    return *references;
  }
  // Only calls from outside the platform library reach the totals; attributeCall turns the
  // caller's address into a driver.
  void change(const void* caller, LONG_PTR delta) {
    if (fromPlatform(caller)) {
      return;
    }
    changeFor(nt::attributeCall(caller), delta);
  }
  void changeFor(nt::DriverId driver, LONG_PTR delta) {
    std::lock_guard guard(mLock);
    // The total is signed and not clamped: a driver that drops a reference it got some other way
    // goes below zero.
    mCounts[driver] += delta;
  }
  LONG_PTR count(nt::DriverId driver) {
    std::lock_guard guard(mLock);
    const auto found = mCounts.find(driver);
    return found != mCounts.end() ? found->second : 0;
  }

 private:
  // The addresses the platform library is loaded at, found once: a lookup per call (every IoCallDriver takes a
  // reference) would cost more than the rest of the simulation.
  struct Range {
    // With both bounds at zero no address lies inside, so if the library is not found every call
    // counts as a driver's.
    std::uintptr_t begin = 0;
    std::uintptr_t end = 0;
  };
  static Range platformRange() {
    Range range;
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) -> int {
          // The address of a function in this library tells which loaded module is the platform.
          const auto own = reinterpret_cast<std::uintptr_t>(&ObfReferenceObject);
          // Starts as an inverted range, so the first loadable segment sets both bounds. Segments
          // at offsets 0 (size 0x5000) and 0x6000 (size 0x1000) in a module loaded at 0x1000000
          // give 0x1000000 to 0x1007000.
          Range found{~std::uintptr_t{0}, 0};
          for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
            if (info->dlpi_phdr[i].p_type == PT_LOAD) {
              const std::uintptr_t begin = info->dlpi_addr + info->dlpi_phdr[i].p_vaddr;
              found.begin = std::min(found.begin, begin);
              found.end = std::max(found.end, begin + info->dlpi_phdr[i].p_memsz);
            }
          }
          if (own < found.begin || own >= found.end) {
            // Zero lets dl_iterate_phdr go on to the next module; the 1 below stops it.
            return 0;
          }
          *static_cast<Range*>(data) = found;
          return 1;
        },
        &range);
    return range;
  }
  static bool fromPlatform(const void* caller) {
    static const Range platform = platformRange();
    const auto address = reinterpret_cast<std::uintptr_t>(caller);
    return address >= platform.begin && address < platform.end;
  }
  std::mutex mLock;
  std::unordered_map<nt::DriverId, LONG_PTR> mCounts;
};

}  // namespace

POBJECT_TYPE* PsThreadType = &gThreadTypePointer;
POBJECT_TYPE* ExEventObjectType = &gEventTypePointer;

namespace nt::detail {

LONG_PTR objectReferencesHeldBy(DriverId driver) {
  return DriverReferences::instance().count(driver);
}

// Lowers the driver's net total without touching the objects' own counts: a driver at 3 that hands
// over 1 stands at 2.
void handOverReferences(DriverId driver, LONG_PTR count) {
  DriverReferences::instance().changeFor(driver, -count);
}

}  // namespace nt::detail

namespace {

// Does the work of ObReferenceObjectByHandle but does not charge the driver. The output is cleared
// before the lookup, so it is null on every failure after the parameter check.
NTSTATUS referenceByHandle(HANDLE Handle, ACCESS_MASK DesiredAccess, POBJECT_TYPE ObjectType,
                           KPROCESSOR_MODE AccessMode, PVOID* Object, POBJECT_HANDLE_INFORMATION HandleInformation,
                           const void* caller) {
  nt::requireIrqlAtMost(APC_LEVEL, "ObReferenceObjectByHandle", caller);
  if (Object == nullptr) {
    return STATUS_INVALID_PARAMETER;
  }
  *Object = nullptr;
  nt::detail::HandleEntry entry;
  // This pseudo-handle names the calling thread and is answered without a handle lookup, with full
  // access.
  if (Handle == NtCurrentThread()) {
    entry = {machine::Thread::current().shared_from_this(), THREAD_ALL_ACCESS};
  } else {
    entry = nt::detail::lookupHandle(Handle, AccessMode);
  }
  if (!entry.object) {
    return STATUS_INVALID_HANDLE;
  }
  // A null type accepts any object.
  if (ObjectType != nullptr && !ObjectType->isInstance(*entry.object)) {
    return STATUS_OBJECT_TYPE_MISMATCH;
  }
  // All desired bits must be granted: with 0x3 granted and 0x5 desired the result is 0x1, so
  // access is denied. Kernel-mode callers skip the check.
  if (AccessMode != KernelMode && (entry.grantedAccess & DesiredAccess) != DesiredAccess) {
    return STATUS_ACCESS_DENIED;
  }
  if (HandleInformation != nullptr) {
    HandleInformation->HandleAttributes = nt::isKernelHandle(Handle) ? OBJ_KERNEL_HANDLE : 0;
    HandleInformation->GrantedAccess = entry.grantedAccess;
  }
  *Object = nt::referenceObject(std::move(entry.object));
  return STATUS_SUCCESS;
}

}  // namespace

NTSTATUS ObReferenceObjectByHandle(HANDLE Handle, ACCESS_MASK DesiredAccess, POBJECT_TYPE ObjectType,
                                   KPROCESSOR_MODE AccessMode, PVOID* Object,
                                   POBJECT_HANDLE_INFORMATION HandleInformation) {
  const void* caller = __builtin_return_address(0);
  const NTSTATUS status =
      referenceByHandle(Handle, DesiredAccess, ObjectType, AccessMode, Object, HandleInformation, caller);
  // A failed call gave out no pointer, so there is nothing to charge.
  if (NT_SUCCESS(status)) {
    DriverReferences::instance().change(caller, 1);
  }
  return status;
}

LONG_PTR ObfReferenceObject(PVOID Object) {
  const void* caller = __builtin_return_address(0);
  nt::requireIrqlAtMost(DISPATCH_LEVEL, "ObfReferenceObject", caller);
  machine::KernelObject& object = nt::detail::objectAt(Object, "object", "ObfReferenceObject", caller);
  // An object already held gets one more reference in a single locked step, which cannot race with
  // the drop of its last one.
  if (const LONG_PTR count = References::instance().addExisting(&object); count > 0) {
    DriverReferences::instance().change(caller, 1);
    return count;
  }
  // A thread may be referenced by pointer without being held yet, because it can supply its own
  // shared pointer. For other kinds such a reference is a bug check.
  auto* thread = dynamic_cast<machine::Thread*>(&object);
  if (thread == nullptr) {
    nt::bugCheck(
        REFERENCE_BY_POINTER,
        "referencing " + nt::detail::withArticle(nt::detail::kindOf(object)) + " that the object manager does not hold",
        "ObfReferenceObject", caller, reinterpret_cast<ULONG_PTR>(Object));
  }
  DriverReferences::instance().change(caller, 1);
  return References::instance().add(thread->shared_from_this());
}

LONG_PTR ObfDereferenceObject(PVOID Object) {
  const void* caller = __builtin_return_address(0);
  nt::requireIrqlAtMost(DISPATCH_LEVEL, "ObfDereferenceObject", caller);
  // The object may be destroyed inside drop, so from here on Object serves only as a number in the
  // bug check.
  const LONG_PTR left =
      References::instance().drop(&nt::detail::objectAt(Object, "object", "ObfDereferenceObject", caller));
  if (left < 0) {
    nt::bugCheck(REFERENCE_BY_POINTER, "dereferencing an object that holds no reference", "ObfDereferenceObject",
                 caller, reinterpret_cast<ULONG_PTR>(Object));
  }
  DriverReferences::instance().change(caller, -1);
  return left;
}

NTSTATUS PsLookupProcessByProcessId(HANDLE ProcessId, PEPROCESS* Process) {
  const void* caller = __builtin_return_address(0);
  nt::requireIrqlAtMost(APC_LEVEL, "PsLookupProcessByProcessId", caller);
  if (Process == nullptr) {
    return STATUS_INVALID_PARAMETER;
  }
  *Process = nullptr;
  // The id travels in the handle value and is cut to 32 bits. An unknown id gives the same status
  // as a null output pointer.
  std::shared_ptr<machine::Process> process =
      machine::Process::find(static_cast<std::uint32_t>(reinterpret_cast<ULONG_PTR>(ProcessId)));
  if (!process) {
    return STATUS_INVALID_PARAMETER;
  }
  // referenceObject raises only the object's count, so the driver is charged here.
  DriverReferences::instance().change(caller, 1);
  *Process = static_cast<PEPROCESS>(nt::referenceObject(std::move(process)));
  return STATUS_SUCCESS;
}

NTSTATUS ZwClose(HANDLE Handle) {
  const void* caller = __builtin_return_address(0);
  nt::requireIrqlAtMost(PASSIVE_LEVEL, "ZwClose", caller);
  if (nt::detail::closeHandle(Handle)) {
    return STATUS_SUCCESS;
  }
  // A bad kernel handle is a bug check, while any other bad handle only returns a status.
  if (nt::isKernelHandle(Handle)) {
    nt::bugCheck(INVALID_KERNEL_HANDLE, "closing a kernel handle that is not open", "ZwClose", caller,
                 reinterpret_cast<ULONG_PTR>(Handle), 1);
  }
  return STATUS_INVALID_HANDLE;
}

namespace nt {

PVOID referenceObject(std::shared_ptr<machine::KernelObject> object) {
  // The reference to the object is taken before the shared pointer is moved away; the table then
  // keeps the object alive.
  machine::KernelObject& target = *object;
  References::instance().add(std::move(object));
  return detail::pointerTo(target);
}

LONG_PTR objectReferences(const void* pointer) {
  // The pointer is only a lookup key and is not dereferenced; one that is not held gives 0.
  return References::instance().count(static_cast<const machine::KernelObject*>(pointer));
}

}  // namespace nt

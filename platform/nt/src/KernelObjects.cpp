/*
 * Decides whether a driver's pointer leads to a live kernel object, and words the bug check if
 * not. noteConstructed files a record under the object's address; objectAt later looks it up,
 * after dropping records of stack objects whose frames are gone. A pointer without a record passes
 * if the kernel itself holds the object; otherwise unknownObjectEnd supplies the explanation.
 */
#include "KernelObjects.h"

#include <cstring>
#include <string_view>

#include "LiveObjects.h"
#include "PoolLedger.h"
#include "SpecialPool.h"
#include "machine/Process.h"
#include "machine/Thread.h"
#include "nt/PoolRanges.h"
#include "nt/RuleBugCheck.h"
#include "nt/SystemObjects.h"

namespace nt::detail {
namespace {

// Objects that the kernel itself keeps alive: those the object manager holds a reference to, and the calling
// thread.
bool heldByKernel(const void* pointer) {
  return objectReferences(pointer) > 0 || pointer == static_cast<const void*>(&machine::Thread::current());
}

// Why storage that no object was recorded in holds none.
std::string unknownObjectEnd(const void* pointer) {
  if (machine::Process::current().addressSpace().overlaps(pointer, 1)) {
    return "lies in a user page";
  }
  if (inSpecialPool(pointer) && !isSpecialPoolBlock(pointer)) {
    return "lies in pool that was freed";
  }
  return "was never initialised";
}

}  // namespace

std::string kindOf(const machine::KernelObject& object) {
  const auto* waitable = dynamic_cast<const machine::Waitable*>(&object);
  return waitable != nullptr ? waitable->kind() : "object";
}

std::string withArticle(const std::string& noun) {
  // Goes by the first letter, not the sound; the empty test keeps front() from reading an empty
  // noun.
  const bool vowel = !noun.empty() && std::string_view("aeiouAEIOU").find(noun.front()) != std::string_view::npos;
  return (vowel ? "an " : "a ") + noun;
}

void noteConstructed(const machine::KernelObject& object, const void* caller) {
  const auto* waitable = dynamic_cast<const machine::Waitable*>(&object);
  noteObjectInitialised(&object, waitable != nullptr ? waitable->kind() : "object", attributeCall(caller));
}

machine::KernelObject& objectAt(const void* pointer, const char* kind, const char* service, const void* caller) {
  if (pointer == nullptr) {
    bugCheck(DRIVER_VERIFIER_DETECTED_VIOLATION, std::string(service) + " on a null object", service, caller);
  }
  // Stack below this frame belongs to calls that have returned. This must precede the lookup, or
  // an object left there would still count as live.
  forgetObjectsBelowFrame(__builtin_frame_address(0));
  const ObjectRecord record = lookUpObject(pointer);
  // An object recorded as gone is refused even if the kernel holds its address; the fallback is
  // for unrecorded pointers.
  if (record.state == ObjectRecord::State::live ||
      (record.state == ObjectRecord::State::unknown && heldByKernel(pointer))) {
    return *static_cast<machine::KernelObject*>(const_cast<void*>(pointer));
  }
  const auto at = reinterpret_cast<ULONG_PTR>(pointer);
  if (record.state == ObjectRecord::State::gone) {
    // Charged to the driver that initialised the object, which need not be the one calling now.
    bugCheckAgainst(record.owner, DRIVER_VERIFIER_DETECTED_VIOLATION,
                    std::string(service) + " on " + withArticle(record.kind) + " that " + record.end +
                        " (initialised by driver " + driverName(record.owner) + ")",
                    service, caller, at);
  }
  // Without a record, the kind the service expected is the one name there is for the message.
  bugCheck(DRIVER_VERIFIER_DETECTED_VIOLATION,
           std::string(service) + " on " + withArticle(kind) + " that " + unknownObjectEnd(pointer), service, caller,
           at);
}

}  // namespace nt::detail

#include "KernelObjects.h"
#include "nt/RuleBugCheck.h"

#include <cstring>
#include <string_view>

namespace nt::detail {

std::string kindOf(const machine::KernelObject& object) {
  const auto* waitable = dynamic_cast<const machine::Waitable*>(&object);
  return waitable != nullptr ? waitable->kind() : "object";
}

std::string withArticle(const std::string& noun) {
  const bool vowel = !noun.empty() && std::string_view("aeiouAEIOU").find(noun.front()) != std::string_view::npos;
  return (vowel ? "an " : "a ") + noun;
}

machine::KernelObject& objectAt(const void* pointer, const char* service, const void* caller) {
  if (pointer == nullptr) {
    bugCheck(DRIVER_VERIFIER_DETECTED_VIOLATION, std::string(service) + " on a null object", service, caller);
  }
  // Every kernel object starts with its class's table pointer; storage that was never initialised holds zero there.
  const void* table = nullptr;
  std::memcpy(&table, pointer, sizeof table);
  if (table == nullptr) {
    bugCheck(DRIVER_VERIFIER_DETECTED_VIOLATION, std::string(service) + " on an object that was never initialised",
             service, caller, reinterpret_cast<ULONG_PTR>(pointer));
  }
  return *static_cast<machine::KernelObject*>(const_cast<void*>(pointer));
}

}  // namespace nt::detail

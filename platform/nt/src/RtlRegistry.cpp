/*
 * Reads and writes registry values by a root selector plus a path. Both services turn these into
 * one absolute path through absolutePath. The query opens that key and passes it to
 * queryTableEntry for each table entry, while the write creates the key and sets a single value.
 */
#include "nt/RtlRegistry.h"

#include <memory>
#include <string>

#include "QueryTableEntry.h"
#include "RegistryNames.h"
#include "machine/Registry.h"
#include "nt/KernelRules.h"

namespace {

// The absolute path of RelativeTo and Path; false for an unknown RelativeTo or a path that is not there.
bool absolutePath(ULONG relativeTo, PCWSTR path, std::u16string* out) {
  const auto text = nt::detail::readTerminatedName(path);
  if (!text) {
    return false;
  }
  switch (relativeTo) {
    case RTL_REGISTRY_ABSOLUTE:
      *out = *text;
      break;
    // The prefix ends in a backslash, so path must not begin with one: "Foo" works, "\Foo" doubles
    // the separator and is refused. An empty path leaves a trailing backslash and is refused too.
    case RTL_REGISTRY_SERVICES:
      *out = u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\" + *text;
      break;
    case RTL_REGISTRY_CONTROL:
      *out = u"\\Registry\\Machine\\System\\CurrentControlSet\\Control\\" + *text;
      break;
    default:
      return false;
  }
  return nt::detail::isWellFormedPath(*out);
}

}  // namespace

NTSTATUS RtlQueryRegistryValues(ULONG RelativeTo, PCWSTR Path, PRTL_QUERY_REGISTRY_TABLE QueryTable, PVOID Context,
                                PVOID) {
  const void* caller = __builtin_return_address(0);
  nt::requireIrqlAtMost(PASSIVE_LEVEL, "RtlQueryRegistryValues", caller);
  std::u16string path;
  // OPTIONAL is a modifier bit and must be masked off, or the switch in absolutePath would match
  // no root.
  if (QueryTable == nullptr || !absolutePath(RelativeTo & ~RTL_REGISTRY_OPTIONAL, Path, &path)) {
    return STATUS_INVALID_PARAMETER;
  }
  const std::shared_ptr<machine::RegistryKey> key = machine::Registry::instance().open(path);
  // With OPTIONAL a missing key goes on as null, so defaults are still delivered and REQUIRED
  // entries still fail.
  if (!key && (RelativeTo & RTL_REGISTRY_OPTIONAL) == 0) {
    return STATUS_OBJECT_NAME_NOT_FOUND;
  }
  // The table ends at an entry with neither routine nor name. A failing entry stops the walk, but
  // results already delivered by earlier entries stay.
  for (const RTL_QUERY_REGISTRY_TABLE* entry = QueryTable; entry->QueryRoutine != nullptr || entry->Name != nullptr;
       ++entry) {
    const NTSTATUS status = nt::detail::queryTableEntry(key.get(), *entry, Context, caller);
    if (!NT_SUCCESS(status)) {
      return status;
    }
  }
  return STATUS_SUCCESS;
}

NTSTATUS RtlWriteRegistryValue(ULONG RelativeTo, PCWSTR Path, PCWSTR ValueName, ULONG ValueType, PVOID ValueData,
                               ULONG ValueLength) {
  nt::requireIrqlAtMost(PASSIVE_LEVEL, "RtlWriteRegistryValue", __builtin_return_address(0));
  std::u16string path;
  const auto name = nt::detail::readTerminatedName(ValueName);
  // Null data is accepted with length 0, which writes an empty value.
  if (!absolutePath(RelativeTo & ~RTL_REGISTRY_OPTIONAL, Path, &path) || !name ||
      (ValueData == nullptr && ValueLength > 0)) {
    return STATUS_INVALID_PARAMETER;
  }
  const std::shared_ptr<machine::RegistryKey> key = machine::Registry::instance().create(path);
  if (!key) {
    return STATUS_OBJECT_NAME_NOT_FOUND;
  }
  return nt::detail::statusOf(key->setValue(*name, ValueType, ValueData, ValueLength));
}

/*
 * Implements the registry services on machine::Registry. Each service requires PASSIVE_LEVEL,
 * resolves its handle or name to a key, and turns the outcome into an NTSTATUS. openKey makes the
 * handles for ZwCreateKey and ZwOpenKey; the other services get back to the key through keyOf,
 * directly or by way of valueTargetOf. Queries and enumerations check the caller's buffer first
 * and leave filling it to writeValueInformation and writeKeyInformation.
 */
#include "nt/ZwRegistry.h"

#include <memory>
#include <string>

#include "KernelHandles.h"
#include "KeyInformation.h"
#include "KeyObject.h"
#include "RegistryNames.h"
#include "machine/Registry.h"
#include "nt/KernelRules.h"

namespace {

using nt::detail::KeyObject;

// The key object of a handle, or the status that says why there is none.
struct KeyLookup {
  // Null exactly when status is an error, so callers test the key and then return status.
  std::shared_ptr<KeyObject> key;
  NTSTATUS status;
};

// Tells three failures apart, in this order: no such handle, a handle to another kind of object,
// and a key that was deleted while its handle stayed open. The shared pointer in the result keeps
// the key object alive for the whole service, even if another thread closes the handle meanwhile.
KeyLookup keyOf(HANDLE handle) {
  const nt::detail::HandleEntry entry = nt::detail::lookupHandle(handle, KernelMode);
  if (!entry.object) {
    return {nullptr, STATUS_INVALID_HANDLE};
  }
  auto key = std::dynamic_pointer_cast<KeyObject>(entry.object);
  if (!key) {
    return {nullptr, STATUS_OBJECT_TYPE_MISMATCH};
  }
  if (key->key().isDeleted()) {
    return {nullptr, STATUS_KEY_DELETED};
  }
  return {std::move(key), STATUS_SUCCESS};
}

// The absolute path the attributes name, directly or relative to their root key.
NTSTATUS pathOf(const OBJECT_ATTRIBUTES* attributes, std::u16string* path) {
  if (attributes == nullptr) {
    return STATUS_INVALID_PARAMETER;
  }
  const auto name = nt::detail::readCountedName(attributes->ObjectName);
  if (!name) {
    return STATUS_OBJECT_NAME_INVALID;
  }
  if (attributes->RootDirectory == nullptr) {
    *path = *name;
  } else {
    // The root must itself be a live key, and its own status goes back to the caller: a deleted
    // root gives STATUS_KEY_DELETED, not a name error.
    const KeyLookup root = keyOf(attributes->RootDirectory);
    if (!root.key) {
      return root.status;
    }
    // A relative name must not begin with a backslash, because the separator is added below: root
    // \Registry\Machine with System gives \Registry\Machine\System. An empty name adds no
    // separator and so names the root key itself.
    if (!name->empty() && name->front() == u'\\') {
      return STATUS_OBJECT_NAME_INVALID;
    }
    *path = root.key->path() + (name->empty() ? u"" : u"\\" + *name);
  }
  // Checked after joining, so absolute and relative names meet the same rule.
  return nt::detail::isWellFormedPath(*path) ? STATUS_SUCCESS : STATUS_OBJECT_NAME_INVALID;
}

// Opens the key, or with create also makes it, and puts a new handle to it in the table. Every
// error return comes before the first write to disposition or keyHandle, so a failed call leaves
// both as they were. service and caller name the public service and its caller in an IRQL report.
NTSTATUS openKey(PHANDLE keyHandle, ACCESS_MASK access, const OBJECT_ATTRIBUTES* attributes, bool create,
                 PULONG disposition, const char* service, const void* caller) {
  nt::requireIrqlAtMost(PASSIVE_LEVEL, service, caller);
  if (keyHandle == nullptr) {
    return STATUS_INVALID_PARAMETER;
  }
  std::u16string path;
  // Also rejects null attributes, which the use of attributes->Attributes further down relies on.
  if (const NTSTATUS status = pathOf(attributes, &path); !NT_SUCCESS(status)) {
    return status;
  }
  bool created = false;
  machine::Registry& registry = machine::Registry::instance();
  std::shared_ptr<machine::RegistryKey> key = create ? registry.create(path, false, &created) : registry.open(path);
  if (!key) {
    return STATUS_OBJECT_NAME_NOT_FOUND;
  }
  if (disposition != nullptr) {
    *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
  }
  *keyHandle = nt::detail::insertHandle(std::make_shared<KeyObject>(std::move(key), std::move(path)), access,
                                        attributes->Attributes);
  return STATUS_SUCCESS;
}

// The key and value name a value service works on.
struct ValueTarget {
  // As in KeyLookup, a null key means that status holds the error and name is empty.
  std::shared_ptr<KeyObject> key;
  std::u16string name;
  NTSTATUS status;
};

// The first steps of the services that name a value, in a fixed order: the IRQL, the handle, then
// the name. A call with both a bad handle and a bad name therefore gets the handle's status.
ValueTarget valueTargetOf(HANDLE keyHandle, PCUNICODE_STRING valueName, const char* service, const void* caller) {
  nt::requireIrqlAtMost(PASSIVE_LEVEL, service, caller);
  KeyLookup lookup = keyOf(keyHandle);
  if (!lookup.key) {
    return {nullptr, {}, lookup.status};
  }
  auto name = nt::detail::readCountedName(valueName);
  if (!name) {
    return {nullptr, {}, STATUS_OBJECT_NAME_INVALID};
  }
  return {std::move(lookup.key), std::move(*name), STATUS_SUCCESS};
}

// The result length is required in every case. A null buffer is accepted only with length 0, the
// form of a call that just asks how much room is needed.
bool isBadBuffer(PVOID buffer, ULONG length, PULONG resultLength) {
  return resultLength == nullptr || (buffer == nullptr && length > 0);
}

}  // namespace

// The unnamed parameters, which are the title index, the class and the create options, have no
// effect. The return address has to be taken here: inside openKey it would point into this service
// and not at its caller.
NTSTATUS ZwCreateKey(PHANDLE KeyHandle, ACCESS_MASK DesiredAccess, POBJECT_ATTRIBUTES ObjectAttributes, ULONG,
                     PUNICODE_STRING, ULONG, PULONG Disposition) {
  return openKey(KeyHandle, DesiredAccess, ObjectAttributes, true, Disposition, "ZwCreateKey",
                 __builtin_return_address(0));
}

// Never creates: an absent key gives STATUS_OBJECT_NAME_NOT_FOUND, and there is no disposition to
// report.
NTSTATUS ZwOpenKey(PHANDLE KeyHandle, ACCESS_MASK DesiredAccess, POBJECT_ATTRIBUTES ObjectAttributes) {
  return openKey(KeyHandle, DesiredAccess, ObjectAttributes, false, nullptr, "ZwOpenKey", __builtin_return_address(0));
}

NTSTATUS ZwQueryValueKey(HANDLE KeyHandle, PUNICODE_STRING ValueName,
                         KEY_VALUE_INFORMATION_CLASS KeyValueInformationClass, PVOID KeyValueInformation, ULONG Length,
                         PULONG ResultLength) {
  const ValueTarget target = valueTargetOf(KeyHandle, ValueName, "ZwQueryValueKey", __builtin_return_address(0));
  if (!target.key) {
    return target.status;
  }
  if (isBadBuffer(KeyValueInformation, Length, ResultLength)) {
    return STATUS_INVALID_PARAMETER;
  }
  machine::RegistryValue value;
  // The value is looked up before the information class and the room in the buffer matter, so a
  // missing value is reported as such even to a caller with a small buffer.
  if (const machine::RegistryStatus status = target.key->key().queryValue(target.name, value);
      status != machine::RegistryStatus::ok) {
    return nt::detail::statusOf(status);
  }
  return nt::detail::writeValueInformation(value, KeyValueInformationClass, KeyValueInformation, Length, ResultLength);
}

NTSTATUS ZwSetValueKey(HANDLE KeyHandle, PUNICODE_STRING ValueName, ULONG, ULONG Type, PVOID Data, ULONG DataSize) {
  const ValueTarget target = valueTargetOf(KeyHandle, ValueName, "ZwSetValueKey", __builtin_return_address(0));
  if (!target.key) {
    return target.status;
  }
  // Null data is accepted with size 0, which sets a value without bytes.
  if (Data == nullptr && DataSize > 0) {
    return STATUS_INVALID_PARAMETER;
  }
  return nt::detail::statusOf(target.key->key().setValue(target.name, Type, Data, DataSize));
}

// Deletes the key but does not close the handle, which remains the caller's to close. Later
// services on that handle stop in keyOf with STATUS_KEY_DELETED.
NTSTATUS ZwDeleteKey(HANDLE KeyHandle) {
  nt::requireIrqlAtMost(PASSIVE_LEVEL, "ZwDeleteKey", __builtin_return_address(0));
  const KeyLookup lookup = keyOf(KeyHandle);
  if (!lookup.key) {
    return lookup.status;
  }
  return nt::detail::statusOf(lookup.key->key().deleteKey());
}

NTSTATUS ZwDeleteValueKey(HANDLE KeyHandle, PUNICODE_STRING ValueName) {
  const ValueTarget target = valueTargetOf(KeyHandle, ValueName, "ZwDeleteValueKey", __builtin_return_address(0));
  if (!target.key) {
    return target.status;
  }
  return nt::detail::statusOf(target.key->key().deleteValue(target.name));
}

// Callers count Index up from 0 until STATUS_NO_MORE_ENTRIES: with two subkeys, 0 and 1 give names
// and 2 ends the loop. Deleting a subkey in between can shift the positions of the others.
NTSTATUS ZwEnumerateKey(HANDLE KeyHandle, ULONG Index, KEY_INFORMATION_CLASS KeyInformationClass, PVOID KeyInformation,
                        ULONG Length, PULONG ResultLength) {
  nt::requireIrqlAtMost(PASSIVE_LEVEL, "ZwEnumerateKey", __builtin_return_address(0));
  const KeyLookup lookup = keyOf(KeyHandle);
  if (!lookup.key) {
    return lookup.status;
  }
  if (isBadBuffer(KeyInformation, Length, ResultLength)) {
    return STATUS_INVALID_PARAMETER;
  }
  std::u16string name;
  switch (lookup.key->key().subkeyName(Index, name)) {
    case machine::RegistryStatus::ok:
      return nt::detail::writeKeyInformation(name, KeyInformationClass, KeyInformation, Length, ResultLength);
    case machine::RegistryStatus::notFound:
      return STATUS_NO_MORE_ENTRIES;
    // The key passed the check in keyOf, but another thread can delete it before its subkeys are
    // read; any other status is answered as that case.
    default:
      return STATUS_KEY_DELETED;
  }
}

// Finds a value by position and not by name, so it cannot use valueTargetOf and does the IRQL and
// handle checks itself.
NTSTATUS ZwEnumerateValueKey(HANDLE KeyHandle, ULONG Index, KEY_VALUE_INFORMATION_CLASS KeyValueInformationClass,
                             PVOID KeyValueInformation, ULONG Length, PULONG ResultLength) {
  nt::requireIrqlAtMost(PASSIVE_LEVEL, "ZwEnumerateValueKey", __builtin_return_address(0));
  const KeyLookup lookup = keyOf(KeyHandle);
  if (!lookup.key) {
    return lookup.status;
  }
  if (isBadBuffer(KeyValueInformation, Length, ResultLength)) {
    return STATUS_INVALID_PARAMETER;
  }
  machine::RegistryValue value;
  switch (lookup.key->key().valueAt(Index, value)) {
    case machine::RegistryStatus::ok:
      return nt::detail::writeValueInformation(value, KeyValueInformationClass, KeyValueInformation, Length,
                                               ResultLength);
    // Here notFound means that Index is past the last value, so it ends the enumeration and does
    // not go through statusOf as in ZwQueryValueKey.
    case machine::RegistryStatus::notFound:
      return STATUS_NO_MORE_ENTRIES;
    default:
      return STATUS_KEY_DELETED;
  }
}

/*
 * Handles one table entry: finds the value or its default, then delivers it. queryTableEntry
 * validates the entry and picks the source, after which stored values and defaults take the same
 * path. Without the DIRECT flag, callRoutine hands the data to the entry's routine. With it,
 * storeString or storeData writes into EntryContext. The data is held in a local copy, so pointers
 * given to a routine are valid only during that call.
 */
#include "QueryTableEntry.h"

#include <cstring>
#include <vector>

#include "PoolInternal.h"
#include "RegistryNames.h"

namespace nt::detail {
namespace {

// Any flag outside this set makes the entry invalid. The 0xFF part admits the expected type that
// accompanies TYPECHECK.
constexpr ULONG kSupportedFlags = RTL_QUERY_REGISTRY_REQUIRED | RTL_QUERY_REGISTRY_NOEXPAND |
                                  RTL_QUERY_REGISTRY_DIRECT | RTL_QUERY_REGISTRY_TYPECHECK |
                                  (0xFFu << RTL_QUERY_REGISTRY_TYPECHECK_SHIFT);

bool isString(ULONG type) {
  return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ;
}

// The bytes of a default: DefaultLength, or for a string default of length 0 its text and terminator (a multi
// string up to its empty last string).
std::vector<UCHAR> defaultData(const RTL_QUERY_REGISTRY_TABLE& entry) {
  const auto* bytes = static_cast<const UCHAR*>(entry.DefaultData);
  std::size_t length = entry.DefaultLength;
  if (length == 0 && isString(entry.DefaultType)) {
    const auto* text = static_cast<const WCHAR*>(entry.DefaultData);
    std::size_t units = 0;
    // A multi string ends at a zero that follows another zero or stands first. For "a", 0, "b", 0,
    // 0 the loop stops at unit 4, giving 5 units or 10 bytes.
    while (text[units] != 0 || (entry.DefaultType == REG_MULTI_SZ && units > 0 && text[units - 1] != 0)) {
      ++units;
    }
    length = (units + 1) * sizeof(WCHAR);
  }
  return std::vector<UCHAR>(bytes, bytes + length);
}

// A string value into a UNICODE_STRING, without its terminator.
NTSTATUS storeString(const std::vector<UCHAR>& data, PUNICODE_STRING destination, const void* caller) {
  // Rounds an odd byte count down to whole WCHARs, then drops at most one terminator: "ab" stored
  // with its zero is 6 bytes and gives Length 4.
  std::size_t bytes = data.size() & ~std::size_t{1};
  if (bytes >= sizeof(WCHAR) && data[bytes - 1] == 0 && data[bytes - 2] == 0) {
    bytes -= sizeof(WCHAR);
  }
  const std::size_t needed = bytes + sizeof(WCHAR);
  // A null Buffer asks for an allocation, which the caller then owns; RtlFreeUnicodeString frees
  // with the same tag. A buffer supplied by the caller is never replaced.
  if (destination->Buffer == nullptr) {
    // MaximumLength is a USHORT; 0xFFFE is its largest even value.
    if (needed > 0xFFFE) {
      return STATUS_BUFFER_TOO_SMALL;
    }
    auto* buffer =
        static_cast<PWSTR>(poolAllocate(PagedPool, needed, kUnicodeStringTag, "RtlQueryRegistryValues", caller));
    if (buffer == nullptr) {
      return STATUS_NO_MEMORY;
    }
    destination->Buffer = buffer;
    destination->MaximumLength = static_cast<USHORT>(needed);
  } else if (needed > destination->MaximumLength) {
    return STATUS_BUFFER_TOO_SMALL;
  }
  // An empty vector may have a null data pointer, which must not reach memcpy.
  if (bytes > 0) {
    std::memcpy(destination->Buffer, data.data(), bytes);
  }
  destination->Buffer[bytes / sizeof(WCHAR)] = 0;
  destination->Length = static_cast<USHORT>(bytes);
  return STATUS_SUCCESS;
}

// Other data: at most a ULONG in place, more into a buffer that starts with its signed size.
NTSTATUS storeData(ULONG type, const std::vector<UCHAR>& data, PVOID destination) {
  auto* bytes = static_cast<UCHAR*>(destination);
  // Small data is written without a size check, so the destination must have room for it. Bytes
  // beyond a shorter value keep their old content.
  if (data.size() <= sizeof(ULONG)) {
    if (!data.empty()) {
      std::memcpy(bytes, data.data(), data.size());
    }
    return STATUS_SUCCESS;
  }
  LONG size = 0;
  std::memcpy(&size, bytes, sizeof size);
  // A negative size asks for the bare data: -16 accepts up to 16 bytes. The negation is done in 64
  // bits because the lowest LONG has no positive counterpart.
  if (size < 0) {
    if (-static_cast<LONGLONG>(size) < static_cast<LONGLONG>(data.size())) {
      return STATUS_BUFFER_TOO_SMALL;
    }
    std::memcpy(bytes, data.data(), data.size());
    return STATUS_SUCCESS;
  }
  // A positive size covers a header of length and type as well: 20 bytes hold at most 12 bytes of
  // data.
  if (static_cast<ULONGLONG>(size) < data.size() + 2 * sizeof(ULONG)) {
    return STATUS_BUFFER_TOO_SMALL;
  }
  const auto length = static_cast<ULONG>(data.size());
  std::memcpy(bytes, &length, sizeof length);
  std::memcpy(bytes + sizeof(ULONG), &type, sizeof type);
  std::memcpy(bytes + 2 * sizeof(ULONG), data.data(), data.size());
  return STATUS_SUCCESS;
}

// Calls the routine once with the whole value, or once per string for a multi string without
// NOEXPAND. An empty multi string makes no call and succeeds; the first failing status ends the
// walk.
NTSTATUS callRoutine(const RTL_QUERY_REGISTRY_TABLE& entry, ULONG type, std::vector<UCHAR> data, PVOID context) {
  // Taken before the padding is added, so the routine is told the real size.
  const auto length = static_cast<ULONG>(data.size());
  // A terminator past the data, so that string readers stop inside the copy.
  data.resize(data.size() + 2 * sizeof(WCHAR), 0);
  if (type != REG_MULTI_SZ || (entry.Flags & RTL_QUERY_REGISTRY_NOEXPAND) != 0) {
    return entry.QueryRoutine(entry.Name, type, data.data(), length, context, entry.EntryContext);
  }
  const auto* text = reinterpret_cast<WCHAR*>(data.data());
  const std::size_t units = length / sizeof(WCHAR);
  for (std::size_t start = 0; start < units && text[start] != 0;) {
    std::size_t end = start;
    while (end < units && text[end] != 0) {
      ++end;
    }
    // Counts the terminator too. "a", 0, "bc", 0, 0 gives calls of 4 and 6 bytes; if the last
    // terminator is absent from the data, the padding supplies it.
    const auto bytes = static_cast<ULONG>((end - start + 1) * sizeof(WCHAR));
    const NTSTATUS status =
        entry.QueryRoutine(entry.Name, REG_SZ, data.data() + start * sizeof(WCHAR), bytes, context, entry.EntryContext);
    if (!NT_SUCCESS(status)) {
      return status;
    }
    start = end + 1;
  }
  return STATUS_SUCCESS;
}

}  // namespace

NTSTATUS queryTableEntry(const machine::RegistryKey* key, const RTL_QUERY_REGISTRY_TABLE& entry, PVOID context,
                         const void* caller) {
  const bool direct = (entry.Flags & RTL_QUERY_REGISTRY_DIRECT) != 0;
  // A DIRECT entry needs a destination, any other entry needs a routine, and both need a name.
  if ((entry.Flags & ~kSupportedFlags) != 0 || entry.Name == nullptr ||
      (direct ? entry.EntryContext == nullptr : entry.QueryRoutine == nullptr)) {
    return STATUS_INVALID_PARAMETER;
  }
  const auto name = readTerminatedName(entry.Name);
  if (!name) {
    return STATUS_INVALID_PARAMETER;
  }
  machine::RegistryValue value;
  const machine::RegistryStatus found =
      key != nullptr ? key->queryValue(*name, value) : machine::RegistryStatus::notFound;
  if (found == machine::RegistryStatus::notFound) {
    if ((entry.Flags & RTL_QUERY_REGISTRY_REQUIRED) != 0) {
      return STATUS_OBJECT_NAME_NOT_FOUND;
    }
    // An optional value without a default is skipped: the routine is not called and a DIRECT
    // destination stays untouched.
    if (entry.DefaultType == REG_NONE || entry.DefaultData == nullptr) {
      return STATUS_SUCCESS;
    }
    value.type = entry.DefaultType;
    value.data = defaultData(entry);
  } else if (found != machine::RegistryStatus::ok) {
    return statusOf(found);
  }
  if (!direct) {
    return callRoutine(entry, value.type, std::move(value.data), context);
  }
  // The check covers defaults as well, since value.type may come from DefaultType. It runs before
  // anything is written.
  if ((entry.Flags & RTL_QUERY_REGISTRY_TYPECHECK) != 0 &&
      value.type != entry.Flags >> RTL_QUERY_REGISTRY_TYPECHECK_SHIFT) {
    return STATUS_OBJECT_TYPE_MISMATCH;
  }
  if (isString(value.type)) {
    return storeString(value.data, static_cast<PUNICODE_STRING>(entry.EntryContext), caller);
  }
  return storeData(value.type, value.data, entry.EntryContext);
}

}  // namespace nt::detail

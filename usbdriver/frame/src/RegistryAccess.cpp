/*
 * Reads and writes single registry values by absolute path and turns the status into a default
 * value or a bool where there is one to return. A read hands RtlQueryRegistryValues a table of two
 * entries, of which the zeroed second one ends the list. The system then calls a copy routine,
 * which compares type and size with the FixedValue passed as entry context before it writes to the
 * destination. Writes go straight to RtlWriteRegistryValue. These system routines must be called
 * at PASSIVE_LEVEL.
 */
#include "frame/RegistryAccess.h"

#include <cstring>

#include "nt/DbgPrint.h"
#include "nt/NtStatus.h"
#include "nt/RtlRegistry.h"

namespace {

// The optional flag lets a query on a missing key end without an error, so the caller's default
// stays in place.
constexpr ULONG kQueryFlags = RTL_REGISTRY_ABSOLUTE | RTL_REGISTRY_OPTIONAL;
// Texts longer than this are not converted.
constexpr ULONG kMaxStringCharacters = 260;

// What a read expects and where it goes; destination must have room for size bytes.
struct FixedValue {
  ULONG type;
  ULONG size;
  void* destination;
};

// Copies a value only when both type and size are the expected ones.
NTSTATUS copyFixedValue(PWSTR, ULONG type, PVOID data, ULONG length, PVOID, PVOID entryContext) {
  const FixedValue& expected = *static_cast<const FixedValue*>(entryContext);
  // A DWORD read expects REG_DWORD with 4 bytes, so a REG_QWORD with 8 fails the query and the
  // caller gets its default.
  if (type != expected.type || length != expected.size || data == nullptr) {
    return STATUS_OBJECT_TYPE_MISMATCH;
  }
  std::memcpy(expected.destination, data, length);
  return STATUS_SUCCESS;
}

NTSTATUS queryFixed(PCWSTR path, PCWSTR name, FixedValue& value) {
  RTL_QUERY_REGISTRY_TABLE table[2] = {};
  table[0].QueryRoutine = copyFixedValue;
  table[0].Name = const_cast<PWSTR>(name);
  table[0].EntryContext = &value;
  // Without a default type, and without the required flag, a missing value is no error: the copy
  // routine is not called and the destination keeps its content.
  table[0].DefaultType = REG_NONE;
  return RtlQueryRegistryValues(kQueryFlags, path, table, nullptr, nullptr);
}

NTSTATUS copyBinaryValue(PWSTR name, ULONG type, PVOID data, ULONG length, PVOID, PVOID entryContext) {
  const FixedValue& expected = *static_cast<const FixedValue*>(entryContext);
  // Checked before the copy, since the destination is the pointer that registryReadBinary() was
  // given.
  if (expected.destination == nullptr) {
    return STATUS_INVALID_PARAMETER;
  }
  if (type != REG_BINARY || length != expected.size || data == nullptr) {
    DbgPrint("reg_query_binary %ws %d %p %d %p %p\n", name, type, data, length, expected.size, expected.destination);
    return STATUS_OBJECT_TYPE_MISMATCH;
  }
  DbgPrint("reg_query_binary dest:%p max:%d\n", expected.destination, expected.size);
  std::memcpy(expected.destination, data, length);
  return STATUS_SUCCESS;
}

void logWriteFailure(PCWSTR path, PCWSTR name, ULONG length, NTSTATUS status) {
  DbgPrint("WARNING registryWriteBinary failed %ws %ws len:%d error:%08X\n", path, name, length, status);
  if (status == STATUS_INVALID_PARAMETER) {
    DbgPrint("...RegValue not written - STATUS_INVALID_PARAMETER\n");
  } else if (status == STATUS_OBJECT_NAME_NOT_FOUND) {
    DbgPrint("...RegValue not written - STATUS_OBJECT_NAME_NOT_FOUND\n");
  } else {
    DbgPrint("...RegValue not written\n");
  }
}

}  // namespace

ULONG registryGetLong(PCWSTR path, PCWSTR name, ULONG defaultValue) {
  // Starts as the default because a missing value reports success and leaves this variable
  // untouched.
  ULONG value = defaultValue;
  FixedValue query{REG_DWORD, sizeof value, &value};
  const NTSTATUS status = queryFixed(path, name, query);
  if (!NT_SUCCESS(status)) {
    DbgPrint("WARNING registryGetLong failed %ws %ws default:%d\n", path, name, defaultValue);
    return defaultValue;
  }
  return value;
}

// The limits are inclusive, and a value outside them is replaced by the default, not moved to the
// nearer limit: with 0 to 255 and a default of 0, a stored 300 gives 0.
ULONG registryGetLongInRange(PCWSTR path, PCWSTR name, ULONG defaultValue, ULONG minimum, ULONG maximum) {
  const ULONG value = registryGetLong(path, name, defaultValue);
  if (value < minimum || value > maximum) {
    DbgPrint("WARNING registryGetLong out of range %ws %ws value:%u default:%d\n", path, name, value, defaultValue);
    return defaultValue;
  }
  return value;
}

std::uint64_t registryGetQWord(PCWSTR path, PCWSTR name, std::uint64_t defaultValue) {
  std::uint64_t value = defaultValue;
  FixedValue query{REG_QWORD, sizeof value, &value};
  const NTSTATUS status = queryFixed(path, name, query);
  if (!NT_SUCCESS(status)) {
    DbgPrint("WARNING registryGetQWord failed %ws %ws default:%d\n", path, name, static_cast<ULONG>(defaultValue));
    return defaultValue;
  }
  return value;
}

// The stored value must have exactly size bytes; a shorter one is refused too, so the buffer is
// filled completely or not at all.
bool registryReadBinary(PCWSTR path, PCWSTR name, void* buffer, ULONG size) {
  FixedValue query{REG_BINARY, size, buffer};
  RTL_QUERY_REGISTRY_TABLE table[2] = {};
  table[0].QueryRoutine = copyBinaryValue;
  // Without this flag a missing value would count as success and the caller would use a buffer
  // nobody filled.
  table[0].Flags = RTL_QUERY_REGISTRY_REQUIRED;
  table[0].Name = const_cast<PWSTR>(name);
  table[0].EntryContext = &query;
  const NTSTATUS status = RtlQueryRegistryValues(kQueryFlags, path, table, nullptr, nullptr);
  // A value that was not written yet is an ordinary case and gives no warning.
  if (status == STATUS_OBJECT_NAME_NOT_FOUND) {
    return false;
  }
  if (!NT_SUCCESS(status)) {
    DbgPrint("WARNING registryReadBinary failed %ws %ws status:%08X\n", path, name, status);
    return false;
  }
  DbgPrint("registryReadBinary status:%08X\n", status);
  return true;
}

void registrySetLong(PCWSTR path, PCWSTR name, ULONG value) {
  const NTSTATUS status = RtlWriteRegistryValue(RTL_REGISTRY_ABSOLUTE, path, name, REG_DWORD, &value, sizeof value);
  if (!NT_SUCCESS(status)) {
    DbgPrint("WARNING registrySetLong failed %ws %ws value:%d error:%08X\n", path, name, value, status);
  }
}

bool registrySetString(PCWSTR path, PCWSTR name, const char* text) {
  if (text == nullptr) {
    return false;
  }
  // Looks at 261 characters at most, enough to tell a text of 260, which is accepted, from a
  // longer one, which is refused and not cut.
  const std::size_t length = strnlen(text, kMaxStringCharacters + 1);
  if (length > kMaxStringCharacters) {
    return false;
  }
  WCHAR wide[kMaxStringCharacters + 1];
  for (std::size_t i = 0; i < length; ++i) {
    // The step through unsigned char keeps bytes above 0x7F positive: 0xE9 becomes 0x00E9, where a
    // signed char would give 0xFFE9.
    wide[i] = static_cast<WCHAR>(static_cast<unsigned char>(text[i]));
  }
  wide[length] = 0;
  // The size of a REG_SZ value is in bytes and includes the terminator: a text of 3 characters
  // takes (3 + 1) * 2 = 8.
  const ULONG bytes = static_cast<ULONG>((length + 1) * sizeof(WCHAR));
  const NTSTATUS status = RtlWriteRegistryValue(RTL_REGISTRY_ABSOLUTE, path, name, REG_SZ, wide, bytes);
  if (!NT_SUCCESS(status)) {
    DbgPrint("WARNING registrySetString failed %ws %ws string:%s error:%08X\n", path, name, text, status);
    return false;
  }
  return true;
}

void registryWriteBinary(PCWSTR path, PCWSTR name, const void* data, ULONG length) {
  const NTSTATUS status =
      RtlWriteRegistryValue(RTL_REGISTRY_ABSOLUTE, path, name, REG_BINARY, const_cast<void*>(data), length);
  if (!NT_SUCCESS(status)) {
    logWriteFailure(path, name, length, status);
  }
}

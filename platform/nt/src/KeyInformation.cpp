/*
 * Lays out registry key and value records in a caller's buffer that may be too short. A writer
 * first reports the full length needed, then fails with STATUS_BUFFER_TOO_SMALL if the fixed
 * fields do not fit, and otherwise fills them and copies what it can of the variable part. The
 * entry points pick the writer by information class, and Record does the copying by byte offset.
 * Sizes are computed in 64 bits and clamped only when stored in a ULONG.
 */
#include "KeyInformation.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <limits>

namespace nt::detail {
namespace {

// The fixed part ends where the variable part starts. sizeof would also count the placeholder
// element and padding, and so refuse buffers that are long enough.
constexpr ULONG64 kFixedKeyBasic = offsetof(KEY_BASIC_INFORMATION, Name);
constexpr ULONG64 kFixedValueBasic = offsetof(KEY_VALUE_BASIC_INFORMATION, Name);
constexpr ULONG64 kFixedValueFull = offsetof(KEY_VALUE_FULL_INFORMATION, Name);
constexpr ULONG64 kFixedValuePartial = offsetof(KEY_VALUE_PARTIAL_INFORMATION, Data);

// The caller's buffer, written by offset: it need not be aligned.
class Record {
 public:
  Record(PVOID buffer, ULONG length) : mBytes(static_cast<UCHAR*>(buffer)), mLength(length) {}

  ULONG64 length() const { return mLength; }
  void putUlong(std::size_t offset, ULONG value) { std::memcpy(mBytes + offset, &value, sizeof value); }
  void putBytes(std::size_t offset, const void* bytes, std::size_t count) {
    // An empty source may have a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (count > 0) {
      std::memcpy(mBytes + offset, bytes, count);
    }
  }
  // Copies as much of the bytes as fits from offset on; false when not all of them fit.
  bool putAsMuch(std::size_t offset, const void* bytes, std::size_t count) {
    // Needs offset <= mLength, or the unsigned subtraction wraps to a huge room. The writers
    // ensure this by checking the fixed part first.
    const std::size_t fits = std::min<ULONG64>(count, mLength - offset);
    putBytes(offset, bytes, fits);
    return fits == count;
  }

 private:
  UCHAR* mBytes;
  ULONG64 mLength;
};

// Saturates instead of wrapping: a plain cast would turn 2^32 + 8 into 8 and make a huge record
// look tiny.
ULONG clampedLength(ULONG64 bytes) {
  return static_cast<ULONG>(std::min<ULONG64>(bytes, std::numeric_limits<ULONG>::max()));
}

// Rounds up to a multiple of 4: 26 becomes 28, and 28 stays 28.
ULONG64 alignedTo4(ULONG64 offset) {
  return (offset + 3) & ~ULONG64{3};
}

NTSTATUS writeBasic(Record& record, ULONG type, std::u16string_view name, PULONG resultLength) {
  const ULONG64 nameBytes = name.size() * sizeof(WCHAR);
  *resultLength = clampedLength(kFixedValueBasic + nameBytes);
  if (record.length() < kFixedValueBasic) {
    return STATUS_BUFFER_TOO_SMALL;
  }
  record.putUlong(offsetof(KEY_VALUE_BASIC_INFORMATION, TitleIndex), 0);
  record.putUlong(offsetof(KEY_VALUE_BASIC_INFORMATION, Type), type);
  record.putUlong(offsetof(KEY_VALUE_BASIC_INFORMATION, NameLength), clampedLength(nameBytes));
  // A cut name is still delivered up to the end of the buffer, while NameLength holds its full
  // size so that the caller can tell.
  return record.putAsMuch(kFixedValueBasic, name.data(), nameBytes) ? STATUS_SUCCESS : STATUS_BUFFER_OVERFLOW;
}

NTSTATUS writePartial(Record& record, const machine::RegistryValue& value, PULONG resultLength) {
  const ULONG64 dataBytes = value.data.size();
  const ULONG64 required = kFixedValuePartial + dataBytes;
  *resultLength = clampedLength(required);
  if (record.length() < kFixedValuePartial) {
    return STATUS_BUFFER_TOO_SMALL;
  }
  record.putUlong(offsetof(KEY_VALUE_PARTIAL_INFORMATION, TitleIndex), 0);
  record.putUlong(offsetof(KEY_VALUE_PARTIAL_INFORMATION, Type), value.type);
  record.putUlong(offsetof(KEY_VALUE_PARTIAL_INFORMATION, DataLength), clampedLength(dataBytes));
  // Unlike a name, data is not copied in part: on overflow the caller gets the type and the full
  // length, but no data bytes.
  if (record.length() < required) {
    return STATUS_BUFFER_OVERFLOW;
  }
  record.putBytes(kFixedValuePartial, value.data.data(), dataBytes);
  return STATUS_SUCCESS;
}

NTSTATUS writeFull(Record& record, const machine::RegistryValue& value, PULONG resultLength) {
  const ULONG64 nameBytes = value.name.size() * sizeof(WCHAR);
  const ULONG64 dataBytes = value.data.size();
  // Data follows the name at the next multiple of 4. If the name starts at 20 and takes 6 bytes,
  // it ends at 26, the data starts at 28, and 5 data bytes need 33 in all. Without data the
  // padding is not counted and 26 is enough.
  const ULONG64 dataOffset = alignedTo4(kFixedValueFull + nameBytes);
  const ULONG64 required = dataBytes > 0 ? dataOffset + dataBytes : kFixedValueFull + nameBytes;
  *resultLength = clampedLength(required);
  if (record.length() < kFixedValueFull) {
    return STATUS_BUFFER_TOO_SMALL;
  }
  record.putUlong(offsetof(KEY_VALUE_FULL_INFORMATION, TitleIndex), 0);
  record.putUlong(offsetof(KEY_VALUE_FULL_INFORMATION, Type), value.type);
  record.putUlong(offsetof(KEY_VALUE_FULL_INFORMATION, DataOffset), clampedLength(dataOffset));
  record.putUlong(offsetof(KEY_VALUE_FULL_INFORMATION, DataLength), clampedLength(dataBytes));
  record.putUlong(offsetof(KEY_VALUE_FULL_INFORMATION, NameLength), clampedLength(nameBytes));
  // The name is copied first, as far as it fits, even when the data then has no room.
  if (!record.putAsMuch(kFixedValueFull, value.name.data(), nameBytes) || record.length() < required) {
    return STATUS_BUFFER_OVERFLOW;
  }
  // With no data this writes nothing, which matters because dataOffset may then lie past the end
  // of the buffer.
  record.putBytes(dataOffset, value.data.data(), dataBytes);
  return STATUS_SUCCESS;
}

}  // namespace

NTSTATUS writeValueInformation(const machine::RegistryValue& value, KEY_VALUE_INFORMATION_CLASS informationClass,
                               PVOID buffer, ULONG length, PULONG resultLength) {
  Record record(buffer, length);
  switch (informationClass) {
    case KeyValueBasicInformation:
      return writeBasic(record, value.type, value.name, resultLength);
    case KeyValueFullInformation:
      return writeFull(record, value, resultLength);
    case KeyValuePartialInformation:
      return writePartial(record, value, resultLength);
  }
  // A class without a writer leaves *resultLength untouched.
  return STATUS_INVALID_PARAMETER;
}

NTSTATUS writeKeyInformation(std::u16string_view name, KEY_INFORMATION_CLASS informationClass, PVOID buffer,
                             ULONG length, PULONG resultLength) {
  if (informationClass != KeyBasicInformation) {
    return STATUS_INVALID_PARAMETER;
  }
  Record record(buffer, length);
  const ULONG64 nameBytes = name.size() * sizeof(WCHAR);
  *resultLength = clampedLength(kFixedKeyBasic + nameBytes);
  if (record.length() < kFixedKeyBasic) {
    return STATUS_BUFFER_TOO_SMALL;
  }
  // The 64-bit time is reported as zero, written as two ULONG halves.
  record.putUlong(offsetof(KEY_BASIC_INFORMATION, LastWriteTime), 0);
  record.putUlong(offsetof(KEY_BASIC_INFORMATION, LastWriteTime) + sizeof(ULONG), 0);
  record.putUlong(offsetof(KEY_BASIC_INFORMATION, TitleIndex), 0);
  record.putUlong(offsetof(KEY_BASIC_INFORMATION, NameLength), clampedLength(nameBytes));
  return record.putAsMuch(kFixedKeyBasic, name.data(), nameBytes) ? STATUS_SUCCESS : STATUS_BUFFER_OVERFLOW;
}

}  // namespace nt::detail

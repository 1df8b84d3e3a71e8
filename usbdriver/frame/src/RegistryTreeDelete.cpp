/*
 * Deletes a registry key together with the keys below it, down to a depth limit, because the
 * system does not delete a key that still has subkeys. Each level opens its key, counts the
 * subkeys, recurses into them from last to first and then deletes itself. Names and paths live in
 * a pool block per level, which keeps the recursion light on the kernel stack. Nothing is reported
 * to the caller.
 */
#include "frame/RegistryTreeDelete.h"

#include <cstring>

#include "nt/ObjectAttributes.h"
#include "nt/ObjectManager.h"
#include "nt/Pool.h"
#include "nt/ZwRegistry.h"

namespace {

constexpr ULONG kEnumerationBytes = 536;
constexpr ULONG kPathChars = 1023;
constexpr ULONG kPoolTag = 0x6b547654;  // "TvTk"

// The buffers of one level, in pool rather than on the kernel stack.
struct LevelBuffers {
  UCHAR enumeration[kEnumerationBytes];
  WCHAR path[kPathChars + 1];
};

SIZE_T textLength(PCWSTR text) {
  SIZE_T length = 0;
  while (text[length] != 0) {
    ++length;
  }
  return length;
}

HANDLE openKey(PCWSTR keyPath) {
  UNICODE_STRING name;
  RtlInitUnicodeString(&name, keyPath);
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &name, OBJ_KERNEL_HANDLE | OBJ_CASE_INSENSITIVE, nullptr, nullptr);
  HANDLE key = nullptr;
  return NT_SUCCESS(ZwOpenKey(&key, KEY_ALL_ACCESS, &attributes)) ? key : nullptr;
}

// The subkey's basic information at index in the zeroed buffer; false when none fits.
bool enumerateSubkey(HANDLE key, ULONG index, LevelBuffers& buffers) {
  std::memset(buffers.enumeration, 0, sizeof(buffers.enumeration));
  ULONG resultLength = 0;
  const NTSTATUS status =
      ZwEnumerateKey(key, index, KeyBasicInformation, buffers.enumeration, kEnumerationBytes, &resultLength);
  return NT_SUCCESS(status) && resultLength < kEnumerationBytes;
}

// parent "\" name into the level's path buffer; false when it does not fit.
bool buildSubkeyPath(PCWSTR parent, const KEY_BASIC_INFORMATION& info, LevelBuffers& buffers) {
  const SIZE_T parentChars = textLength(parent);
  const SIZE_T nameChars = info.NameLength / sizeof(WCHAR);
  // The name comes without a terminator and its length is in bytes. Under a parent of 1000
  // characters a name of 22 still fits, as 1000 + 1 + 22 = 1023.
  if (parentChars + 1 + nameChars > kPathChars) {
    return false;
  }
  std::memcpy(buffers.path, parent, parentChars * sizeof(WCHAR));
  buffers.path[parentChars] = u'\\';
  std::memcpy(buffers.path + parentChars + 1, info.Name, nameChars * sizeof(WCHAR));
  buffers.path[parentChars + 1 + nameChars] = 0;
  return true;
}

void deleteTree(PCWSTR keyPath, int depth) {
  HANDLE key = openKey(keyPath);
  if (key == nullptr) {
    return;
  }
  auto* buffers = static_cast<LevelBuffers*>(ExAllocatePoolWithTag(PagedPool, sizeof(LevelBuffers), kPoolTag));
  if (buffers != nullptr) {
    ULONG count = 0;
    while (enumerateSubkey(key, count, *buffers)) {
      ++count;
    }
    // Goes backwards because deleting a subkey moves the later ones down: of three, 2, 1 and 0 are
    // visited, while counting up would skip some.
    for (ULONG index = count; index-- > 0 && depth < kKeyTreeDepthLimit;) {
      if (enumerateSubkey(key, index, *buffers) &&
          buildSubkeyPath(keyPath, *reinterpret_cast<const KEY_BASIC_INFORMATION*>(buffers->enumeration), *buffers)) {
        // The child's keyPath points into this level's buffer, so the buffer must stay unchanged
        // and allocated until the call returns.
        deleteTree(buffers->path, depth + 1);
      }
    }
    ExFreePoolWithTag(buffers, kPoolTag);
  }
  // Works only when no subkey is left; a key whose child survived stays as well. The handle is
  // needed for the deletion and is closed after it.
  ZwDeleteKey(key);
  ZwClose(key);
}

}  // namespace

void deleteRegistryKeyTree(PCWSTR keyPath) {
  deleteTree(keyPath, 0);
}

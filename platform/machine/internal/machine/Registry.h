// The machine's registry: one tree of keys and typed values that kernel and user calls share.
//
// Paths are absolute and backslash-separated ("\REGISTRY\Machine\System\..."); names match without
// regard to ASCII case and keep the case they were created with. "\REGISTRY\Machine" and
// "\REGISTRY\User" always exist. Subkeys enumerate in name order, values in creation order.
// A value may hold any type and any bytes, so readers must check both.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/WinTypes.h"

namespace machine {

inline constexpr ULONG kRegNone = 0;
inline constexpr ULONG kRegSz = 1;
inline constexpr ULONG kRegExpandSz = 2;
inline constexpr ULONG kRegBinary = 3;
inline constexpr ULONG kRegDword = 4;
inline constexpr ULONG kRegMultiSz = 7;
inline constexpr ULONG kRegQword = 11;

struct RegistryValue {
  std::u16string name;
  ULONG type = kRegNone;
  std::vector<std::uint8_t> data;
};

enum class RegistryStatus { ok, notFound, keyDeleted, hasSubkeys, badPath };

class RegistryKey;
struct RegistryNode;
struct RegistryTree;

class Registry {
 public:
  static Registry& instance();

  // Opens an existing key; null when it or a key above it is missing.
  std::shared_ptr<RegistryKey> open(std::u16string_view path);
  // Opens or creates the final key of the path; the keys above it must exist unless createParents.
  // created tells whether the final key is new. Null when a key above is missing or the path is malformed.
  std::shared_ptr<RegistryKey> create(std::u16string_view path, bool createParents = false, bool* created = nullptr);

  // Removes every key below "\REGISTRY\Machine" and "\REGISTRY\User" (between tests).
  void clear();

 private:
  Registry();
  std::shared_ptr<RegistryTree> mTree;
};

// A key of the tree. A deleted key stays valid as an object; every operation on it reports keyDeleted.
class RegistryKey {
 public:
  RegistryStatus setValue(std::u16string_view name, ULONG type, const void* data, std::size_t bytes);
  RegistryStatus queryValue(std::u16string_view name, RegistryValue& out) const;
  RegistryStatus deleteValue(std::u16string_view name);
  // The index-th subkey's name in name order.
  RegistryStatus subkeyName(std::size_t index, std::u16string& out) const;
  // The index-th value in creation order.
  RegistryStatus valueAt(std::size_t index, RegistryValue& out) const;
  std::size_t subkeyCount() const;
  std::size_t valueCount() const;
  // Deletes this key; refused while it has subkeys, and for the root keys.
  RegistryStatus deleteKey();
  bool isDeleted() const;
  std::u16string name() const;

 private:
  friend class Registry;
  RegistryKey(std::shared_ptr<RegistryTree> tree, std::shared_ptr<RegistryNode> node);
  std::shared_ptr<RegistryTree> mTree;
  std::shared_ptr<RegistryNode> mNode;
};

// Widens 8-bit text byte by byte (Latin-1), for narrow callers and tests.
std::u16string widen(std::string_view text);

}  // namespace machine

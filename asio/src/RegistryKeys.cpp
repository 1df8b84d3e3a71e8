/*
 * Wraps registry calls so that each helper closes the keys it opened before returning. Deleting a
 * tree takes two passes: collectTree walks down and gathers open handles, then
 * deleteRegistryKeyTree closes and deletes in the gathered order. No state is kept between calls.
 */
#include "RegistryKeys.h"

#include <cstring>
#include <vector>

namespace {

bool pathFits(const char* path) {
  // The scan stops after 361 characters, enough to tell 360, which passes, from anything longer.
  return path != nullptr && strnlen(path, kMaxKeyPath + 1) <= kMaxKeyPath;
}

struct KeyNode {
  HKEY parent;
  HKEY key;
  char name[256];
};

// Appends the nodes below key (each child's own subtree first) and then key's own node.
void collectTree(HKEY parent, const char* name, std::vector<KeyNode>& nodes) {
  KeyNode node{parent, nullptr, {}};
  // The name array holds 255 characters and the NUL; a longer name, or a key that does not open,
  // adds no node.
  if (strnlen(name, sizeof(node.name)) >= sizeof(node.name) || RegOpenKeyA(parent, name, &node.key) != ERROR_SUCCESS) {
    return;
  }
  strcpy(node.name, name);
  char child[256] = {};
  // Nothing is deleted during the enumeration, since that would shift the indexes and skip
  // children.
  for (DWORD index = 0; RegEnumKeyA(node.key, index, child, sizeof(child)) == ERROR_SUCCESS; ++index) {
    collectTree(node.key, child, nodes);
  }
  nodes.push_back(node);
}

}  // namespace

int keyExists(HKEY root, const char* path) {
  if (path == nullptr || path[0] == 0) {
    return -1;
  }
  HKEY key = nullptr;
  if (!pathFits(path) || RegOpenKeyA(root, path, &key) != ERROR_SUCCESS) {
    return 0;
  }
  RegCloseKey(key);
  return 1;
}

int createSubKey(HKEY root, const char* parent, const char* name) {
  // The 1 stands for the backslash: a parent of 300 characters leaves 59 for the name.
  if (!pathFits(parent) || name == nullptr || strlen(parent) + 1 + strnlen(name, kMaxKeyPath + 1) > kMaxKeyPath) {
    return -1;
  }
  HKEY parentKey = nullptr;
  if (RegCreateKeyA(root, parent, &parentKey) != ERROR_SUCCESS) {
    return -1;
  }
  HKEY key = nullptr;
  const bool made = RegCreateKeyA(parentKey, name, &key) == ERROR_SUCCESS;
  if (made) {
    RegCloseKey(key);
  }
  RegCloseKey(parentKey);
  return made ? 0 : -1;
}

int writeStringValue(HKEY root, const char* path, const char* name, const char* text) {
  HKEY key = nullptr;
  if (!pathFits(path) || text == nullptr || RegOpenKeyA(root, path, &key) != ERROR_SUCCESS) {
    return -1;
  }
  const LSTATUS status =
      RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text), static_cast<DWORD>(strlen(text) + 1));
  RegCloseKey(key);
  return status == ERROR_SUCCESS ? 0 : -1;
}

int readStringValue(HKEY root, const char* path, const char* name, char* buffer, DWORD size) {
  if (buffer == nullptr || size == 0) {
    return -1;
  }
  buffer[0] = 0;
  HKEY key = nullptr;
  if (!pathFits(path) || RegOpenKeyA(root, path, &key) != ERROR_SUCCESS) {
    return -1;
  }
  DWORD type = 0;
  DWORD bytes = size;
  const LSTATUS status = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &bytes);
  RegCloseKey(key);
  // bytes now counts the stored data, NUL included; the zero test must precede the look at the
  // last byte.
  if (status != ERROR_SUCCESS || type != REG_SZ || bytes == 0 || buffer[bytes - 1] != 0) {
    buffer[0] = 0;
    return -1;
  }
  return 0;
}

int deleteRegistryKeyTree(HKEY root, const char* parent, const char* name) {
  HKEY parentKey = nullptr;
  if (!pathFits(parent) || name == nullptr || name[0] == 0 || RegOpenKeyA(root, parent, &parentKey) != ERROR_SUCCESS) {
    return -1;
  }
  std::vector<KeyNode> nodes;
  collectTree(parentKey, name, nodes);
  int deleted = 0;
  for (const KeyNode& node : nodes) {
    // For A with child B the order is B, A: A's handle, through which B is deleted, is still open
    // at B's turn and closes at its own.
    RegCloseKey(node.key);
    if (RegDeleteKeyA(node.parent, node.name) == ERROR_SUCCESS) {
      ++deleted;
    }
  }
  RegCloseKey(parentKey);
  return deleted > 0 ? 0 : -1;
}

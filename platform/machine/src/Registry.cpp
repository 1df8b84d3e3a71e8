/*
 * Keeps a registry tree in memory: nodes with subkeys and values, reached by absolute paths and
 * guarded by one mutex for the tree. Opening and creating walk the path from the root and return a
 * RegistryKey that shares the tree and its node, so the key object stays valid after its node
 * leaves the tree. Deleting marks the node, and the value and enumeration calls then answer
 * keyDeleted or 0. Names compare without regard to ASCII case but keep the spelling they were
 * created with.
 */
#include "machine/Registry.h"

#include <algorithm>
#include <map>
#include <mutex>

namespace machine {

namespace {

char16_t foldCase(char16_t c) {
  // Folds a to z alone; other letters, accented ones included, compare exactly.
  return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c;
}

std::u16string folded(std::u16string_view name) {
  std::u16string key(name);
  std::transform(key.begin(), key.end(), key.begin(), foldCase);
  return key;
}

bool sameName(std::u16string_view a, std::u16string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char16_t x, char16_t y) { return foldCase(x) == foldCase(y); });
}

// Splits "\A\B\C" into its names; empty when the path is not absolute or has an empty name.
std::optional<std::vector<std::u16string_view>> splitPath(std::u16string_view path) {
  if (path.empty() || path.front() != u'\\') {
    return std::nullopt;
  }
  std::vector<std::u16string_view> names;
  std::size_t start = 1;
  // Runs once more when start equals the size, so a trailing backslash yields an empty name and is
  // refused, as is a lone backslash. A result therefore holds at least one name, and front() is
  // valid.
  while (start <= path.size()) {
    const std::size_t end = std::min(path.find(u'\\', start), path.size());
    if (end == start) {
      return std::nullopt;
    }
    names.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return names;
}

}  // namespace

struct RegistryNode {
  std::u16string name;
  // Weak, since the parent owns the child and a strong link back would keep both alive.
  std::weak_ptr<RegistryNode> parent;
  std::map<std::u16string, std::shared_ptr<RegistryNode>> children;  // by folded name
  std::vector<RegistryValue> values;
  // Set by deleteKey for keys still open on this node.
  bool deleted = false;
  // Makes deleteKey refuse the node; set for the root and its two built-in hives.
  bool permanent = false;

  // Needs the tree lock, and the pointer holds until values is next changed.
  RegistryValue* findValue(std::u16string_view valueName) {
    for (RegistryValue& value : values) {
      if (sameName(value.name, valueName)) {
        return &value;
      }
    }
    return nullptr;
  }
};

struct RegistryTree {
  std::mutex lock;
  std::shared_ptr<RegistryNode> root = std::make_shared<RegistryNode>();

  RegistryTree() {
    root->name = u"REGISTRY";
    root->permanent = true;
    for (const char16_t* hive : {u"Machine", u"User"}) {
      auto node = std::make_shared<RegistryNode>();
      node->name = hive;
      node->parent = root;
      node->permanent = true;
      root->children[folded(hive)] = node;
    }
  }
};

Registry& Registry::instance() {
  static Registry registry;
  return registry;
}

Registry::Registry() : mTree(std::make_shared<RegistryTree>()) {}

std::shared_ptr<RegistryKey> Registry::open(std::u16string_view path) {
  const auto names = splitPath(path);
  // Read before locking: the root's name is not changed after construction.
  if (!names || !sameName(names->front(), mTree->root->name)) {
    return nullptr;
  }
  std::lock_guard guard(mTree->lock);
  std::shared_ptr<RegistryNode> node = mTree->root;
  // Name 0 was the root, checked above.
  for (std::size_t i = 1; i < names->size(); ++i) {
    const auto child = node->children.find(folded((*names)[i]));
    if (child == node->children.end()) {
      return nullptr;
    }
    node = child->second;
  }
  return std::shared_ptr<RegistryKey>(new RegistryKey(mTree, node));
}

std::shared_ptr<RegistryKey> Registry::create(std::u16string_view path, bool createParents, bool* created) {
  if (created != nullptr) {
    *created = false;
  }
  const auto names = splitPath(path);
  if (!names || !sameName(names->front(), mTree->root->name)) {
    return nullptr;
  }
  std::lock_guard guard(mTree->lock);
  std::shared_ptr<RegistryNode> node = mTree->root;
  for (std::size_t i = 1; i < names->size(); ++i) {
    const std::u16string key = folded((*names)[i]);
    const auto child = node->children.find(key);
    if (child != node->children.end()) {
      node = child->second;
      continue;
    }
    const bool last = i + 1 == names->size();
    // The first missing name decides, before anything is added, so a refused create leaves the
    // tree unchanged.
    if (!last && !createParents) {
      return nullptr;
    }
    auto fresh = std::make_shared<RegistryNode>();
    fresh->name = std::u16string((*names)[i]);
    fresh->parent = node;
    node->children[key] = fresh;
    node = fresh;
    if (last && created != nullptr) {
      *created = true;
    }
  }
  return std::shared_ptr<RegistryKey>(new RegistryKey(mTree, node));
}

void Registry::clear() {
  std::lock_guard guard(mTree->lock);
  // The nodes directly under the root stay, so \REGISTRY\Machine still opens afterwards.
  for (auto& [name, hive] : mTree->root->children) {
    hive->children.clear();
    hive->values.clear();
  }
}

RegistryKey::RegistryKey(std::shared_ptr<RegistryTree> tree, std::shared_ptr<RegistryNode> node)
    : mTree(std::move(tree)), mNode(std::move(node)) {}

RegistryStatus RegistryKey::setValue(std::u16string_view name, ULONG type, const void* data, std::size_t bytes) {
  std::lock_guard guard(mTree->lock);
  if (mNode->deleted) {
    return RegistryStatus::keyDeleted;
  }
  const auto* first = static_cast<const std::uint8_t*>(data);
  // Null data stores an empty value, whatever bytes says.
  std::vector<std::uint8_t> copy(first, first + (data != nullptr ? bytes : 0));
  if (RegistryValue* value = mNode->findValue(name)) {
    // An existing value keeps its place and its first spelling.
    value->type = type;
    value->data = std::move(copy);
  } else {
    mNode->values.push_back(RegistryValue{std::u16string(name), type, std::move(copy)});
  }
  return RegistryStatus::ok;
}

RegistryStatus RegistryKey::queryValue(std::u16string_view name, RegistryValue& out) const {
  std::lock_guard guard(mTree->lock);
  if (mNode->deleted) {
    return RegistryStatus::keyDeleted;
  }
  const RegistryValue* value = mNode->findValue(name);
  if (value == nullptr) {
    return RegistryStatus::notFound;
  }
  out = *value;
  return RegistryStatus::ok;
}

RegistryStatus RegistryKey::deleteValue(std::u16string_view name) {
  std::lock_guard guard(mTree->lock);
  if (mNode->deleted) {
    return RegistryStatus::keyDeleted;
  }
  const auto found = std::find_if(mNode->values.begin(), mNode->values.end(),
                                  [name](const RegistryValue& value) { return sameName(value.name, name); });
  if (found == mNode->values.end()) {
    return RegistryStatus::notFound;
  }
  mNode->values.erase(found);
  return RegistryStatus::ok;
}

RegistryStatus RegistryKey::subkeyName(std::size_t index, std::u16string& out) const {
  std::lock_guard guard(mTree->lock);
  if (mNode->deleted) {
    return RegistryStatus::keyDeleted;
  }
  if (index >= mNode->children.size()) {
    return RegistryStatus::notFound;
  }
  // Subkeys come in folded-name order: with b and A present, index 0 gives A. Adding or deleting a
  // subkey shifts the indexes of those sorted after it.
  out = std::next(mNode->children.begin(), static_cast<std::ptrdiff_t>(index))->second->name;
  return RegistryStatus::ok;
}

RegistryStatus RegistryKey::valueAt(std::size_t index, RegistryValue& out) const {
  std::lock_guard guard(mTree->lock);
  if (mNode->deleted) {
    return RegistryStatus::keyDeleted;
  }
  if (index >= mNode->values.size()) {
    return RegistryStatus::notFound;
  }
  // Values come in the order they were first set, and deleting one moves later ones down.
  out = mNode->values[index];
  return RegistryStatus::ok;
}

std::size_t RegistryKey::subkeyCount() const {
  std::lock_guard guard(mTree->lock);
  return mNode->deleted ? 0 : mNode->children.size();
}

std::size_t RegistryKey::valueCount() const {
  std::lock_guard guard(mTree->lock);
  return mNode->deleted ? 0 : mNode->values.size();
}

RegistryStatus RegistryKey::deleteKey() {
  std::lock_guard guard(mTree->lock);
  if (mNode->deleted) {
    return RegistryStatus::keyDeleted;
  }
  if (mNode->permanent) {
    return RegistryStatus::badPath;
  }
  // Values do not stand in the way; they go with the node.
  if (!mNode->children.empty()) {
    return RegistryStatus::hasSubkeys;
  }
  if (const std::shared_ptr<RegistryNode> parent = mNode->parent.lock()) {
    // Folded as in create, since the children are keyed that way.
    parent->children.erase(folded(mNode->name));
  }
  // Each RegistryKey open on this node sees the mark, as they share it.
  mNode->deleted = true;
  return RegistryStatus::ok;
}

bool RegistryKey::isDeleted() const {
  std::lock_guard guard(mTree->lock);
  return mNode->deleted;
}

std::u16string RegistryKey::name() const {
  std::lock_guard guard(mTree->lock);
  return mNode->name;
}

std::u16string widen(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  for (const char c : text) {
    // Goes through unsigned char so that byte 0xE9 becomes 0x00E9 and is not sign-extended to
    // 0xFFE9.
    out += static_cast<char16_t>(static_cast<unsigned char>(c));
  }
  return out;
}

}  // namespace machine

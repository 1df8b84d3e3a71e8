/*
 * Exercises deleteRegistryKeyTree on real key trees built through the kernel registry calls.
 * Chains are made from the top down, one level at a time, because a key is written below a parent
 * that exists. The tests then check which keys are left, including the two limits at which the
 * deletion leaves keys standing: depth and path length.
 */
#include <gtest/gtest.h>

#include <string>

#include "frame/RegistryTreeDelete.h"
#include "frame/ServiceRegistry.h"
#include "nt/ObjectAttributes.h"
#include "nt/ObjectManager.h"
#include "nt/RtlRegistry.h"
#include "nt/ZwRegistry.h"
#include "testing/VirtualTime.h"

namespace {

const std::u16string kRoot = u"\\REGISTRY\\Machine\\System\\CurrentControlSet\\Services\\treetest";

// An open that fails for whatever reason counts as absent.
bool keyExists(const std::u16string& path) {
  UNICODE_STRING name;
  RtlInitUnicodeString(&name, path.c_str());
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &name, OBJ_KERNEL_HANDLE | OBJ_CASE_INSENSITIVE, nullptr, nullptr);
  HANDLE key = nullptr;
  if (!NT_SUCCESS(ZwOpenKey(&key, KEY_ALL_ACCESS, &attributes))) {
    return false;
  }
  ZwClose(key);
  return true;
}

// Deletes a single key, which must have no subkeys, or ZwDeleteKey fails.
void deleteKey(const std::u16string& path) {
  UNICODE_STRING name;
  RtlInitUnicodeString(&name, path.c_str());
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &name, OBJ_KERNEL_HANDLE | OBJ_CASE_INSENSITIVE, nullptr, nullptr);
  HANDLE key = nullptr;
  ASSERT_EQ(ZwOpenKey(&key, KEY_ALL_ACCESS, &attributes), STATUS_SUCCESS);
  EXPECT_EQ(ZwDeleteKey(key), STATUS_SUCCESS);
  ZwClose(key);
}

void makeKey(const std::u16string& path) {
  // The driver's writer takes paths that fit its buffer; a longer one is made below a parent that exists.
  ULONG value = 1;
  const NTSTATUS status =
      path.size() <= kRegistryPathChars
          ? writeRegistryDword(path.c_str(), u"v", value)
          : RtlWriteRegistryValue(RTL_REGISTRY_ABSOLUTE, path.c_str(), u"v", REG_DWORD, &value, sizeof(value));
  ASSERT_EQ(status, STATUS_SUCCESS);
}

// A chain of levels below the root; returns the deepest path.
std::u16string makeChain(int levels, const std::u16string& name = u"k") {
  std::u16string path = kRoot;
  makeKey(path);
  for (int level = 0; level < levels; ++level) {
    path += u"\\" + name;
    makeKey(path);
  }
  return path;
}

using RegistryTreeDeleteTest = testkit::VirtualTimeTest;

TEST_F(RegistryTreeDeleteTest, DeletesNestedAndSiblingSubkeys) {
  const std::u16string deep = makeChain(4);
  // Siblings at two depths, so the deletion has to go on after finishing one branch.
  makeKey(kRoot + u"\\k\\sibling");
  makeKey(kRoot + u"\\second");
  deleteRegistryKeyTree(kRoot.c_str());
  EXPECT_FALSE(keyExists(deep));
  EXPECT_FALSE(keyExists(kRoot + u"\\second"));
  EXPECT_FALSE(keyExists(kRoot));
}

TEST_F(RegistryTreeDeleteTest, MissingKeyIsLeftAlone) {
  deleteRegistryKeyTree((kRoot + u"\\absent").c_str());
  EXPECT_FALSE(keyExists(kRoot + u"\\absent"));
}

TEST_F(RegistryTreeDeleteTest, TreeDeeperThanTheLimitStopsAtTheLimit) {
  // Two levels more than the deletion descends. The deepest key stays, and since a key with
  // subkeys can't be deleted, its ancestors up to the root stay too.
  const std::u16string deep = makeChain(kKeyTreeDepthLimit + 2);
  deleteRegistryKeyTree(kRoot.c_str());
  EXPECT_TRUE(keyExists(deep));
  EXPECT_TRUE(keyExists(kRoot));
  // Trimming it from below lets the next delete take the rest.
  std::u16string trimmed = deep.substr(0, deep.size() - 2);
  // The path without its last two characters, a backslash and k, is the parent of the deepest key.
  // Deleting it takes two levels, which leaves a chain of exactly the limit.
  deleteRegistryKeyTree(trimmed.c_str());
  deleteRegistryKeyTree(kRoot.c_str());
  EXPECT_FALSE(keyExists(kRoot));
}

TEST_F(RegistryTreeDeleteTest, SubkeyWhosePathDoesNotFitIsSkipped) {
  // Names that fit the enumeration record, four of them too long a path for the 1023-character buffer.
  const std::u16string name(250, u'n');
  // The root has 60 characters and a level adds 251: three levels give 813, which fits, and the
  // fourth gives 1064, which does not.
  const std::u16string deep = makeChain(4, name);
  deleteRegistryKeyTree(kRoot.c_str());
  EXPECT_TRUE(keyExists(deep));
  EXPECT_TRUE(keyExists(kRoot));
  // Opened by its full path in a counted string, which has no such buffer limit. With it gone, the
  // longest path left is 813 characters and the tree can be deleted.
  deleteKey(deep);
  deleteRegistryKeyTree(kRoot.c_str());
  EXPECT_FALSE(keyExists(kRoot));
}

}  // namespace

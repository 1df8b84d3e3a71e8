/*
 * Checks the machine's registry through the one instance the process shares: keys are created and
 * opened by path, then read and changed through the key objects those calls return. The fixture
 * empties the registry around each test, so a test builds the keys it needs itself. A refused or
 * missing path gives null, while operations on a key answer with a RegistryStatus.
 */
#include "machine/Registry.h"

#include <gtest/gtest.h>

namespace {

using machine::Registry;
using machine::RegistryStatus;
using machine::RegistryValue;

class RegistryTest : public ::testing::Test {
 protected:
  // The instance outlives a test, so keys left by one would be found by the next.
  // \REGISTRY\Machine survives a clear: tests below create keys directly under it without asking
  // for parents.
  void SetUp() override { Registry::instance().clear(); }
  void TearDown() override { Registry::instance().clear(); }
  Registry& registry = Registry::instance();
};

TEST_F(RegistryTest, PathsMatchWithoutRegardToCaseAndKeepTheirCase) {
  bool created = false;
  ASSERT_NE(registry.create(u"\\REGISTRY\\Machine\\System\\Services\\TARVIK", true, &created), nullptr);
  EXPECT_TRUE(created);
  auto key = registry.open(u"\\registry\\MACHINE\\system\\services\\tarvik");
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(key->name(), u"TARVIK");
  // created is still true from the first call, so the false expected next shows that create also
  // writes it for an existing key.
  registry.create(u"\\Registry\\Machine\\SYSTEM\\services\\Tarvik", false, &created);
  EXPECT_FALSE(created);
}

TEST_F(RegistryTest, CreateNeedsTheParentUnlessAskedAndRefusesMalformedPaths) {
  EXPECT_EQ(registry.create(u"\\REGISTRY\\Machine\\A\\B"), nullptr);
  EXPECT_EQ(registry.open(u"\\REGISTRY\\Machine\\A"), nullptr);
  // Parents are asked for in this loop, so a missing parent cannot be what makes create return
  // null.
  for (const char16_t* bad :
       {u"", u"REGISTRY\\Machine", u"\\REGISTRY\\\\Machine", u"\\REGISTRY\\Machine\\", u"\\Other"}) {
    EXPECT_EQ(registry.create(bad, true), nullptr) << std::u16string(bad).size();
  }
  EXPECT_NE(registry.create(u"\\REGISTRY\\Machine\\A"), nullptr);
  EXPECT_NE(registry.create(u"\\REGISTRY\\Machine\\A\\B"), nullptr);
}

TEST_F(RegistryTest, ValuesKeepAnyTypeAndBytesAndReplaceByName) {
  auto key = registry.create(u"\\REGISTRY\\Machine\\K");
  const DWORD dword = 0x200865;
  EXPECT_EQ(key->setValue(u"Version", machine::kRegDword, &dword, sizeof dword), RegistryStatus::ok);
  const char wrong[3] = {1, 2, 3};
  // Three bytes are no whole number of 16-bit characters, yet they are accepted as kRegSz: the
  // type is a label, not checked against the data.
  EXPECT_EQ(key->setValue(u"Other", machine::kRegSz, wrong, sizeof wrong), RegistryStatus::ok);
  RegistryValue value;
  ASSERT_EQ(key->queryValue(u"VERSION", value), RegistryStatus::ok);
  EXPECT_EQ(value.type, machine::kRegDword);
  ASSERT_EQ(value.data.size(), 4u);
  // The bytes are stored as they lie in memory, little-endian: 0x200865 is 65 08 20 00.
  EXPECT_EQ(value.data[0], 0x65);
  EXPECT_EQ(key->setValue(u"version", machine::kRegBinary, wrong, 2), RegistryStatus::ok);
  ASSERT_EQ(key->queryValue(u"Version", value), RegistryStatus::ok);
  EXPECT_EQ(value.type, machine::kRegBinary);
  EXPECT_EQ(value.data.size(), 2u);
  // Replacing through "version" changes type and data but keeps the spelling of the first set.
  EXPECT_EQ(value.name, u"Version");
  EXPECT_EQ(key->valueCount(), 2u);
  EXPECT_EQ(key->deleteValue(u"OTHER"), RegistryStatus::ok);
  EXPECT_EQ(key->deleteValue(u"Other"), RegistryStatus::notFound);
  EXPECT_EQ(key->queryValue(u"Other", value), RegistryStatus::notFound);
}

TEST_F(RegistryTest, SubkeysEnumerateInNameOrderValuesInCreationOrder) {
  for (const char16_t* name :
       {u"\\REGISTRY\\Machine\\P\\beta", u"\\REGISTRY\\Machine\\P\\Alpha", u"\\REGISTRY\\Machine\\P\\gamma"}) {
    registry.create(name, true);
  }
  auto key = registry.open(u"\\REGISTRY\\Machine\\P");
  std::u16string name;
  std::vector<std::u16string> names;
  for (std::size_t i = 0; key->subkeyName(i, name) == RegistryStatus::ok; ++i) {
    names.push_back(name);
  }
  EXPECT_EQ(names, (std::vector<std::u16string>{u"Alpha", u"beta", u"gamma"}));
  const DWORD one = 1;
  key->setValue(u"z", machine::kRegDword, &one, 4);
  key->setValue(u"a", machine::kRegDword, &one, 4);
  RegistryValue value;
  ASSERT_EQ(key->valueAt(0, value), RegistryStatus::ok);
  EXPECT_EQ(value.name, u"z");
  EXPECT_EQ(key->valueAt(2, value), RegistryStatus::notFound);
}

TEST_F(RegistryTest, DeleteRefusesSubkeysAndRootsAndInvalidatesOpenKeys) {
  auto parent = registry.create(u"\\REGISTRY\\Machine\\D");
  auto child = registry.create(u"\\REGISTRY\\Machine\\D\\C");
  // A second open of the same key, to show that a delete through child is seen here too.
  auto otherView = registry.open(u"\\REGISTRY\\Machine\\D\\C");
  EXPECT_EQ(parent->deleteKey(), RegistryStatus::hasSubkeys);
  EXPECT_EQ(child->deleteKey(), RegistryStatus::ok);
  EXPECT_TRUE(otherView->isDeleted());
  const DWORD one = 1;
  EXPECT_EQ(otherView->setValue(u"x", machine::kRegDword, &one, 4), RegistryStatus::keyDeleted);
  EXPECT_EQ(registry.open(u"\\REGISTRY\\Machine\\D\\C"), nullptr);
  EXPECT_EQ(parent->deleteKey(), RegistryStatus::ok);
  EXPECT_EQ(registry.open(u"\\REGISTRY\\Machine")->deleteKey(), RegistryStatus::badPath);
}

}  // namespace

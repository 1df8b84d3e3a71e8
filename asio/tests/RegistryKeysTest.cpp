// Key trees are removed deepest key first and nothing beside them; a driver entry is removed only by its own name.
#include "RegistryKeys.h"

#include <gtest/gtest.h>

#include "ComRegistration.h"
#include "machine/Registry.h"

namespace {

// The keys are chosen as neighbours: Mine has two levels below it, Other stands beside it, and
// Mine2 begins with the same letters, which would catch a deletion by prefix. Creating a path also
// creates the missing keys above its last part.
class RegistryKeysTest : public ::testing::Test {
 protected:
  void SetUp() override {
    machine::Registry::instance().clear();
    for (const char* path : {"SOFTWARE\\ASIO\\Mine\\Settings\\Last_44100", "SOFTWARE\\ASIO\\Mine\\Settings\\Last_48000",
                             "SOFTWARE\\ASIO\\Other\\Settings", "SOFTWARE\\ASIO\\Mine2"}) {
      HKEY key = nullptr;
      ASSERT_EQ(RegCreateKeyA(HKEY_LOCAL_MACHINE, path, &key), ERROR_SUCCESS);
      RegCloseKey(key);
    }
  }
  void TearDown() override { machine::Registry::instance().clear(); }

  // Compared with 1 because keyExists has more than two answers: 0 and also -1, which would count
  // as true.
  static bool exists(const char* path) { return keyExists(HKEY_LOCAL_MACHINE, path) == 1; }
};

TEST_F(RegistryKeysTest, ATreeIsDeletedWithEverythingBelowItAndNothingElse) {
  EXPECT_EQ(deleteRegistryKeyTree(HKEY_LOCAL_MACHINE, "SOFTWARE\\ASIO", "Mine"), 0);
  EXPECT_FALSE(exists("SOFTWARE\\ASIO\\Mine"));
  EXPECT_TRUE(exists("SOFTWARE\\ASIO\\Mine2"));
  EXPECT_TRUE(exists("SOFTWARE\\ASIO\\Other\\Settings"));
  EXPECT_EQ(deleteRegistryKeyTree(HKEY_LOCAL_MACHINE, "SOFTWARE\\ASIO", "Mine"), -1) << "nothing left to delete";
  // An empty name would otherwise stand for the parent key itself and take Other with it.
  EXPECT_EQ(deleteRegistryKeyTree(HKEY_LOCAL_MACHINE, "SOFTWARE\\ASIO", ""), -1);
  EXPECT_TRUE(exists("SOFTWARE\\ASIO\\Other"));
}

TEST_F(RegistryKeysTest, ADriverEntryIsRemovedOnlyByItsOwnName) {
  // Each refused name is empty or contains a backslash, so it could reach a key other than a
  // direct child of the ASIO key.
  for (const char* refused : {"", "Other\\Settings", "\\", "..\\ASIO"}) {
    SCOPED_TRACE(refused);
    EXPECT_FALSE(removeAsioEntry(refused));
  }
  EXPECT_FALSE(removeAsioEntry(nullptr));
  EXPECT_TRUE(exists("SOFTWARE\\ASIO\\Other\\Settings"));
  EXPECT_TRUE(removeAsioEntry("Mine"));
  EXPECT_FALSE(exists("SOFTWARE\\ASIO\\Mine"));
  EXPECT_TRUE(exists("SOFTWARE\\ASIO\\Mine2"));
  // A missing entry counts as removed here, whereas deleteRegistryKeyTree answers -1 for a missing
  // key.
  EXPECT_TRUE(removeAsioEntry("Absent"));
}

TEST_F(RegistryKeysTest, PathsBeyondTheirBoundAreRefused) {
  // One character over the bound, the shortest path that must be refused.
  const std::string longPath(kMaxKeyPath + 1, 'k');
  EXPECT_EQ(keyExists(HKEY_LOCAL_MACHINE, longPath.c_str()), 0);
  EXPECT_EQ(keyExists(HKEY_LOCAL_MACHINE, nullptr), -1);
  EXPECT_EQ(createSubKey(HKEY_LOCAL_MACHINE, "SOFTWARE", longPath.c_str()), -1);
  // Starts non-empty to show that a refused read still clears the caller's buffer.
  char text[8] = "x";
  EXPECT_EQ(readStringValue(HKEY_LOCAL_MACHINE, longPath.c_str(), nullptr, text, sizeof(text)), -1);
  EXPECT_STREQ(text, "");
}

}  // namespace

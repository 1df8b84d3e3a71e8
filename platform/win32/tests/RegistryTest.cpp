/*
 * Checks the narrow Win32 registry calls on top of the machine's registry. That registry is one
 * shared instance, so the fixture clears it around each test. Most tests create keys through the
 * Win32 calls and read them back the same way; one looks beneath them to see how text is stored.
 * Access is tested from two sides: the token of the calling process, using a thread in a standard
 * user's process, and the rights a handle was opened with.
 */
#include "win32/Registry.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "machine/Process.h"
#include "machine/Registry.h"
#include "testing/MachineThreads.h"

namespace {

class Registry : public ::testing::Test {
 protected:
  // Cleared before as well as after, so that keys left by other code in the same program cannot
  // affect a test.
  void SetUp() override { machine::Registry::instance().clear(); }
  void TearDown() override { machine::Registry::instance().clear(); }

  // Runs body in a thread of a new standard user's process.
  static void asStandardUser(std::function<void()> body) {
    testkit::runIn(machine::Process::create(machine::Process::Token::standardUser), std::move(body));
  }
};

std::string queryText(HKEY key, const char* name) {
  char text[64] = {};
  DWORD type = 0;
  DWORD bytes = sizeof(text);
  if (RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(text), &bytes) != ERROR_SUCCESS ||
      type != REG_SZ) {
    return "<none>";
  }
  return std::string(text, bytes);
}

TEST_F(Registry, ValuesRoundTripInTheirTypes) {
  HKEY key = nullptr;
  // Creates the missing keys along the path too; the registry was empty before.
  ASSERT_EQ(RegCreateKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\ASIO\\Tarvik\\Settings", &key), ERROR_SUCCESS);
  const char text[] = "Vendor";
  const DWORD number = 0x12345678;
  const BYTE binary[] = {'T', 'x', 0};
  // A null name addresses the key's default value, which is read back below with an empty name.
  // The size counts the terminator.
  ASSERT_EQ(RegSetValueExA(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(text), sizeof(text)), ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExA(key, "LastInputs", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), 4), ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExA(key, "LastVendor", 0, REG_BINARY, binary, sizeof(binary)), ERROR_SUCCESS);
  ASSERT_EQ(RegCloseKey(key), ERROR_SUCCESS);

  // Opened anew and in another case, so the values must come from the registry rather than from
  // the first handle.
  ASSERT_EQ(RegOpenKeyA(HKEY_LOCAL_MACHINE, "software\\asio\\TARVIK\\settings", &key), ERROR_SUCCESS);
  EXPECT_EQ(queryText(key, ""), std::string(text, sizeof(text)));
  DWORD type = 0;
  DWORD read = 0;
  DWORD bytes = sizeof(read);
  ASSERT_EQ(RegQueryValueExA(key, "lastinputs", nullptr, &type, reinterpret_cast<BYTE*>(&read), &bytes), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_DWORD);
  EXPECT_EQ(bytes, 4u);
  EXPECT_EQ(read, number);
  BYTE readBinary[8] = {};
  // The size goes in as the buffer's capacity and comes out as the value's length, so it has to be
  // set again before each query.
  bytes = sizeof(readBinary);
  ASSERT_EQ(RegQueryValueExA(key, "LastVendor", nullptr, &type, readBinary, &bytes), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_BINARY);
  ASSERT_EQ(bytes, sizeof(binary));
  EXPECT_EQ(std::memcmp(readBinary, binary, sizeof(binary)), 0);
  EXPECT_EQ(RegQueryValueExA(key, "Missing", nullptr, &type, readBinary, &bytes), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
  // The first close ended the handle; the variable still holds its old number.
  EXPECT_EQ(RegCloseKey(key), ERROR_INVALID_HANDLE);
}

TEST_F(Registry, TextIsStoredWideForTheKernel) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyA(HKEY_CLASSES_ROOT, "CLSID\\{x}", &key), ERROR_SUCCESS);
  const char text[] = "Apartment";
  ASSERT_EQ(RegSetValueExA(key, "ThreadingModel", 0, REG_SZ, reinterpret_cast<const BYTE*>(text), sizeof(text)),
            ERROR_SUCCESS);
  RegCloseKey(key);
  // HKEY_CLASSES_ROOT is a view of Software\Classes under the machine key, so the kernel path
  // differs from the one used to create the key.
  auto stored = machine::Registry::instance().open(u"\\REGISTRY\\Machine\\SOFTWARE\\Classes\\CLSID\\{x}");
  ASSERT_TRUE(stored);
  machine::RegistryValue value;
  ASSERT_EQ(stored->queryValue(u"ThreadingModel", value), machine::RegistryStatus::ok);
  const std::u16string wide = u"Apartment";
  // Nine characters and a terminator at two bytes each make 20 bytes, twice the 10 that were
  // passed in.
  ASSERT_EQ(value.data.size(), (wide.size() + 1) * 2);
  EXPECT_EQ(std::memcmp(value.data.data(), wide.c_str(), value.data.size()), 0);
}

TEST_F(Registry, QueryGivesTheSizeAndRefusesASmallBuffer) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\T", &key), ERROR_SUCCESS);
  const char text[] = "twelve chars";
  ASSERT_EQ(RegSetValueExA(key, "Name", 0, REG_SZ, reinterpret_cast<const BYTE*>(text), sizeof(text)), ERROR_SUCCESS);
  DWORD bytes = 0;
  DWORD type = 0;
  // With no buffer the call only reports the type and the size: 13 bytes, twelve characters and
  // the terminator.
  ASSERT_EQ(RegQueryValueExA(key, "Name", nullptr, &type, nullptr, &bytes), ERROR_SUCCESS);
  EXPECT_EQ(bytes, sizeof(text));
  EXPECT_EQ(type, REG_SZ);
  char small[4] = {'x', 'x', 'x', 'x'};
  bytes = sizeof(small);
  // On ERROR_MORE_DATA the size needed is reported and the buffer is left as it was, so a caller
  // can allocate and ask again.
  EXPECT_EQ(RegQueryValueExA(key, "Name", nullptr, nullptr, reinterpret_cast<BYTE*>(small), &bytes), ERROR_MORE_DATA);
  EXPECT_EQ(bytes, sizeof(text));
  EXPECT_EQ(small[0], 'x');
  // A buffer without a size is refused, since its capacity is unknown.
  EXPECT_EQ(RegQueryValueExA(key, "Name", nullptr, nullptr, reinterpret_cast<BYTE*>(small), nullptr),
            ERROR_INVALID_PARAMETER);
  RegCloseKey(key);
}

TEST_F(Registry, SubkeysEnumerateInNameOrder) {
  HKEY key = nullptr;
  // Created in reverse, so that an enumeration in order of creation would fail the test.
  ASSERT_EQ(RegCreateKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\List\\beta", &key), ERROR_SUCCESS);
  RegCloseKey(key);
  ASSERT_EQ(RegCreateKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\List\\Alpha", &key), ERROR_SUCCESS);
  RegCloseKey(key);
  ASSERT_EQ(RegOpenKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\List", &key), ERROR_SUCCESS);
  char name[16];
  ASSERT_EQ(RegEnumKeyA(key, 0, name, sizeof(name)), ERROR_SUCCESS);
  EXPECT_STREQ(name, "Alpha");
  ASSERT_EQ(RegEnumKeyA(key, 1, name, sizeof(name)), ERROR_SUCCESS);
  EXPECT_STREQ(name, "beta");
  EXPECT_EQ(RegEnumKeyA(key, 2, name, sizeof(name)), ERROR_NO_MORE_ITEMS);
  // "Alpha" needs six bytes with its terminator.
  EXPECT_EQ(RegEnumKeyA(key, 0, name, 5), ERROR_MORE_DATA);
  RegCloseKey(key);
}

TEST_F(Registry, OnlyAChildlessKeyIsDeleted) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyA(HKEY_CLASSES_ROOT, "CLSID\\{c}\\InprocServer32", &key), ERROR_SUCCESS);
  HKEY parent = nullptr;
  ASSERT_EQ(RegOpenKeyA(HKEY_CLASSES_ROOT, "CLSID", &parent), ERROR_SUCCESS);
  // Refused while InprocServer32 is below it; once that is deleted, the same call succeeds.
  EXPECT_EQ(RegDeleteKeyA(parent, "{c}"), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegDeleteKeyA(parent, "{c}\\InprocServer32"), ERROR_SUCCESS);
  // The handle stays open after its key is deleted, but using it reports the deletion. It still
  // has to be closed.
  EXPECT_EQ(RegQueryValueExA(key, nullptr, nullptr, nullptr, nullptr, nullptr), ERROR_KEY_DELETED);
  EXPECT_EQ(RegDeleteKeyA(parent, "{c}"), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteKeyA(parent, "{c}"), ERROR_FILE_NOT_FOUND);
  // An empty subkey name means the key itself, here a predefined root.
  EXPECT_EQ(RegDeleteKeyA(HKEY_CLASSES_ROOT, ""), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegDeleteKeyA(parent, nullptr), ERROR_INVALID_PARAMETER);
  RegCloseKey(key);
  RegCloseKey(parent);
}

TEST_F(Registry, BadPathsAndNamesAreRefused) {
  HKEY key = nullptr;
  EXPECT_EQ(RegOpenKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Missing", &key), ERROR_FILE_NOT_FOUND);
  // Empty parts of a path are refused, whether in the middle, at the start or from a doubled
  // backslash at the end. One trailing backslash is allowed and names the same key as the path
  // without it.
  EXPECT_EQ(RegCreateKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\\\Twice", &key), ERROR_BAD_PATHNAME);
  EXPECT_EQ(RegCreateKeyA(HKEY_LOCAL_MACHINE, "\\SOFTWARE", &key), ERROR_BAD_PATHNAME);
  EXPECT_EQ(RegCreateKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Trailing\\\\", &key), ERROR_BAD_PATHNAME);
  ASSERT_EQ(RegCreateKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Trailing\\", &key), ERROR_SUCCESS);
  RegCloseKey(key);
  ASSERT_EQ(RegOpenKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Trailing", &key), ERROR_SUCCESS);
  RegCloseKey(key);
  // A single key name may have at most 255 characters.
  EXPECT_EQ(RegCreateKeyA(HKEY_LOCAL_MACHINE, std::string(256, 'k').c_str(), &key), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(RegOpenKeyA(reinterpret_cast<HKEY>(static_cast<LONG_PTR>(0x1234)), "x", &key), ERROR_INVALID_HANDLE);
  ASSERT_EQ(RegCreateKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\T", &key), ERROR_SUCCESS);
  // One character more than a value name may have.
  const std::string longName(16384, 'v');
  const DWORD one = 1;
  EXPECT_EQ(RegSetValueExA(key, longName.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), 4),
            ERROR_INVALID_PARAMETER);
  // Only four bytes stand behind this size, one byte above 1 MiB, so it must be refused before any
  // data is read.
  EXPECT_EQ(RegSetValueExA(key, "Big", 0, REG_BINARY, reinterpret_cast<const BYTE*>(&one), 1024 * 1024 + 1),
            ERROR_INVALID_PARAMETER);
  RegCloseKey(key);
}

TEST_F(Registry, AStandardUserReadsButCannotWriteTheMachineKeys) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\ASIO\\Tarvik", &key), ERROR_SUCCESS);
  const char text[] = "{clsid}";
  ASSERT_EQ(RegSetValueExA(key, "CLSID", 0, REG_SZ, reinterpret_cast<const BYTE*>(text), sizeof(text)), ERROR_SUCCESS);
  RegCloseKey(key);

  asStandardUser([] {
    HKEY user = nullptr;
    // Opening succeeds without the right to write; the refusal comes later, when a value is set
    // through this handle.
    ASSERT_EQ(RegOpenKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\ASIO\\Tarvik", &user), ERROR_SUCCESS);
    EXPECT_EQ(queryText(user, "CLSID"), std::string("{clsid}", 8));
    const DWORD one = 1;
    EXPECT_EQ(RegSetValueExA(user, "Other", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), 4), ERROR_ACCESS_DENIED);
    char name[8];
    // No subkeys exist, so the index is past the end at 0. Enumerating itself is allowed.
    EXPECT_EQ(RegEnumKeyA(user, 0, name, sizeof(name)), ERROR_NO_MORE_ITEMS);
    RegCloseKey(user);

    HKEY created = nullptr;
    EXPECT_EQ(RegCreateKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\ASIO\\Other", &created), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegCreateKeyA(HKEY_CLASSES_ROOT, "CLSID\\{y}", &created), ERROR_ACCESS_DENIED);
    // Here write access is asked for outright, so the open already fails, while the same key opens
    // with KEY_READ.
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\ASIO\\Tarvik", 0, KEY_WRITE, &created), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\ASIO\\Tarvik", 0, KEY_READ, &created), ERROR_SUCCESS);
    RegCloseKey(created);
    EXPECT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\ASIO\\Tarvik"), ERROR_ACCESS_DENIED);
  });
  ASSERT_EQ(RegOpenKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\ASIO\\Tarvik", &key), ERROR_SUCCESS);
  // Looks again from the first process to make sure the refused write left nothing behind.
  EXPECT_EQ(queryText(key, "Other"), "<none>");
  RegCloseKey(key);
}

TEST_F(Registry, AHandleOpenedForReadingCannotWrite) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\T", &key), ERROR_SUCCESS);
  RegCloseKey(key);
  // This process created the key and may write to it, so the refusals below can come only from the
  // rights of this handle. KEY_QUERY_VALUE covers neither setting values nor creating subkeys.
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\T", 0, KEY_QUERY_VALUE, &key), ERROR_SUCCESS);
  const DWORD one = 1;
  EXPECT_EQ(RegSetValueExA(key, "V", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), 4), ERROR_ACCESS_DENIED);
  HKEY child = nullptr;
  EXPECT_EQ(RegCreateKeyA(key, "Child", &child), ERROR_ACCESS_DENIED);
  RegCloseKey(key);
}

}  // namespace

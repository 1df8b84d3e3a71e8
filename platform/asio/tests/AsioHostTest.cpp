// The host finds drivers as audio programs do: the subkeys of the ASIO key with a well-formed class identifier.
#include "asio/AsioHost.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "machine/Registry.h"
#include "win32/Registry.h"

namespace {

// A null clsid leaves the value out, which makes an entry without a class. A failed ASSERT ends
// only this helper, not the test that called it.
void addDriver(const char* name, const char* clsid, const char* description) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyA(HKEY_LOCAL_MACHINE, (std::string(kAsioDriversKey) + "\\" + name).c_str(), &key),
            ERROR_SUCCESS);
  if (clsid != nullptr) {
    // The size counts the terminating zero, as REG_SZ data should.
    RegSetValueExA(key, "CLSID", 0, REG_SZ, reinterpret_cast<const BYTE*>(clsid),
                   static_cast<DWORD>(strlen(clsid) + 1));
  }
  RegSetValueExA(key, "Description", 0, REG_SZ, reinterpret_cast<const BYTE*>(description),
                 static_cast<DWORD>(strlen(description) + 1));
  RegCloseKey(key);
}

TEST(AsioHost, ClassIdentifiersParseOnlyInTheirBracedForm) {
  CLSID clsid{};
  ASSERT_TRUE(asiohost::parseClsid("{A7D3F1B2-5C64-4E8A-9B17-3E2C8D40F615}", clsid));
  const CLSID expected = {0xa7d3f1b2, 0x5c64, 0x4e8a, {0x9b, 0x17, 0x3e, 0x2c, 0x8d, 0x40, 0xf6, 0x15}};
  EXPECT_TRUE(IsEqualGUID(clsid, expected));
  ASSERT_TRUE(asiohost::parseClsid("{a7d3f1b2-5c64-4e8a-9b17-3e2c8d40f615}", clsid));
  EXPECT_TRUE(IsEqualGUID(clsid, expected));
  // In order: empty, no braces, one digit short, a G in the last digit, a plus for the first dash,
  // and a character after the brace.
  for (const char* bad : {"", "A7D3F1B2-5C64-4E8A-9B17-3E2C8D40F615", "{A7D3F1B2-5C64-4E8A-9B17-3E2C8D40F61}",
                          "{A7D3F1B2-5C64-4E8A-9B17-3E2C8D40F61G}", "{A7D3F1B2+5C64-4E8A-9B17-3E2C8D40F615}",
                          "{A7D3F1B2-5C64-4E8A-9B17-3E2C8D40F615}x"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(asiohost::parseClsid(bad, clsid));
  }
}

TEST(AsioHost, InstalledDriversAreTheEntriesWithAClassIdentifier) {
  // The registry is shared by the process, so it is emptied here and again at the end to keep the
  // tests apart.
  machine::Registry::instance().clear();
  EXPECT_TRUE(asiohost::installedDrivers().empty());
  // "B driver" is added first, so finding "A driver" in front shows name order and not the order
  // of creation.
  addDriver("B driver", "{00000001-0002-0003-0405-060708090A0B}", "Second");
  addDriver("A driver", "{A7D3F1B2-5C64-4E8A-9B17-3E2C8D40F615}", "First");
  addDriver("No class", nullptr, "None");
  addDriver("Bad class", "{not a class}", "Bad");
  const std::vector<asiohost::InstalledDriver> drivers = asiohost::installedDrivers();
  ASSERT_EQ(drivers.size(), 2u);
  EXPECT_EQ(drivers[0].name, "A driver");
  EXPECT_EQ(drivers[0].description, "First");
  EXPECT_EQ(drivers[1].name, "B driver");
  // The last byte comes from the final two digits, "0B".
  EXPECT_EQ(drivers[1].clsid.Data4[7], 0x0B);
  asiohost::InstalledDriver none{};
  // The null result is refused before COM is asked, so this needs no initialised COM.
  EXPECT_EQ(asiohost::createDriver(none, nullptr), E_POINTER);
  machine::Registry::instance().clear();
}

}  // namespace

// The kernel settings kept in tarvusb's service parameters: defaults, clamps, and values of the wrong kind refused.
#include "ServiceSettings.h"

#include <gtest/gtest.h>

#include <string>

#include "machine/Registry.h"
#include "win32/Registry.h"

namespace {

// The registry is one process-wide instance, so it is emptied before and after each test; a value
// left behind would turn a "defaults" check into a read of stored data.
class ServiceSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override { machine::Registry::instance().clear(); }
  void TearDown() override { machine::Registry::instance().clear(); }

  // Writes straight to the registry, with a type and byte count of the caller's choosing, so a
  // test can plant values that the settings' own write functions would not produce.
  static void store(const char* name, DWORD type, uint32_t value, DWORD bytes = 4) {
    char path[kServicePathBytes];
    serviceParametersPath(path);
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyA(HKEY_LOCAL_MACHINE, path, &key), ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExA(key, name, 0, type, reinterpret_cast<const BYTE*>(&value), bytes), ERROR_SUCCESS);
    RegCloseKey(key);
  }
};

TEST_F(ServiceSettingsTest, ThePathIsTarvusbsParametersKey) {
  char path[kServicePathBytes];
  serviceParametersPath(path);
  EXPECT_STREQ(path, "System\\CurrentControlSet\\SERVICES\\TARVIK\\Parameters\\");
  // A null buffer has to be tolerated; the test passes here simply by returning.
  serviceParametersPath(nullptr);
}

TEST_F(ServiceSettingsTest, TheBufferSizeIsClampedAndNeedsBothValues) {
  BufferSizeSetting setting{};
  EXPECT_FALSE(readServiceBufferSize(setting));
  EXPECT_EQ(setting.mDefBufferSize, 256u);
  EXPECT_EQ(setting.mDefBufferSizeForce, 0u);

  // The size alone is not enough: without the force value the read reports failure, even though 16
  // is a well-formed DWORD.
  store("DefBufferSize", REG_DWORD, 16);
  EXPECT_FALSE(readServiceBufferSize(setting)) << "no force value";
  store("DefBufferSize_Force", REG_DWORD, 1);
  struct Case {
    uint32_t stored;
    uint32_t read;
  };
  // 16 is raised to the lower bound 32, 10000 is cut to the upper bound 4096, and 512 lies between
  // them and comes back as stored.
  for (const Case& c : {Case{16, 32}, Case{10000, 4096}, Case{512, 512}}) {
    store("DefBufferSize", REG_DWORD, c.stored);
    EXPECT_TRUE(readServiceBufferSize(setting));
    EXPECT_EQ(setting.mDefBufferSize, c.read);
    EXPECT_EQ(setting.mDefBufferSizeForce, 1u);
  }
  // Same name and same four bytes, only the type differs. The failed read also puts 256 back over
  // the 512 left in the setting by the last case.
  store("DefBufferSize", REG_BINARY, 512);
  EXPECT_FALSE(readServiceBufferSize(setting));
  EXPECT_EQ(setting.mDefBufferSize, 256u);
}

TEST_F(ServiceSettingsTest, ThePerformanceModeRoundTripsAndOutOfRangeValuesKeepTheDefault) {
  PerformanceMode mode{};
  EXPECT_FALSE(readServicePerformanceMode(mode));
  EXPECT_EQ(mode.mUsbLen, 3u);
  EXPECT_EQ(mode.mUsbNum, 3u);
  EXPECT_TRUE(writeServicePerformanceMode({5, 2}));
  EXPECT_TRUE(readServicePerformanceMode(mode));
  EXPECT_EQ(mode.mUsbLen, 5u);
  EXPECT_EQ(mode.mUsbNum, 2u);
  // The write accepts 9 without a range check; it is the read that replaces the pair by 3 and 3,
  // still returning true.
  EXPECT_TRUE(writeServicePerformanceMode({9, 1}));
  EXPECT_TRUE(readServicePerformanceMode(mode));
  EXPECT_EQ(mode.mUsbLen, 3u);
  EXPECT_EQ(mode.mUsbNum, 3u);
  EXPECT_TRUE(writeServiceBufferSize({1024, 1}));
  BufferSizeSetting setting{};
  EXPECT_TRUE(readServiceBufferSize(setting));
  EXPECT_EQ(setting.mDefBufferSize, 1024u);
}

}  // namespace

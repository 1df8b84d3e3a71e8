// The driver's settings: defaults when nothing is stored, values read back as written, and stored values of the
// wrong kind or size refused.
#include "AsioRegistry.h"

#include <gtest/gtest.h>

#include <string>

#include "machine/Registry.h"
#include "win32/Registry.h"

namespace {

// Exercises the settings class against an in-process registry that is emptied around each test.
// Values go in either through the class itself or through store, which writes raw registry data of
// a chosen type and length. Reads are then checked for both the returned flag and the output
// variable, since a failed read still decides what that variable holds.
constexpr char kSettings[] = "SOFTWARE\\ASIO\\Tarvik USB ASIO driver\\Settings";

class AsioRegistryTest : public ::testing::Test {
 protected:
  // The registry is one shared instance, so it is cleared on both sides to keep values from
  // leaking between tests.
  void SetUp() override { machine::Registry::instance().clear(); }
  void TearDown() override { machine::Registry::instance().clear(); }

  // Goes past AsioRegistry to store types and sizes that its own write methods are not used for
  // here. A failed ASSERT leaves this helper, not the calling test.
  static void store(const char* name, DWORD type, const void* data, DWORD bytes) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyA(HKEY_LOCAL_MACHINE, kSettings, &key), ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExA(key, name, 0, type, static_cast<const BYTE*>(data), bytes), ERROR_SUCCESS);
    RegCloseKey(key);
  }
};

TEST_F(AsioRegistryTest, AMissingKeyKeepsEveryDefaultAndTheFirstWriteCreatesIt) {
  const AsioRegistry settings(kSettings);
  uint32_t inputs = 0;
  EXPECT_FALSE(settings.readDWORD("LastInputs", inputs, 2));
  // Started at 0, so the 2 shows that a failed read writes the default to the output.
  EXPECT_EQ(inputs, 2u);
  VLString vendor("kept");
  EXPECT_FALSE(settings.readString("LastVendor", vendor, ""));
  EXPECT_STREQ(vendor.text(), "kept");

  EXPECT_TRUE(settings.writeDWORD("LastInputs", 8));
  EXPECT_TRUE(settings.readDWORD("LastInputs", inputs, 2));
  EXPECT_EQ(inputs, 8u);
}

TEST_F(AsioRegistryTest, TextsAndNumbersReadBackAsWritten) {
  const AsioRegistry settings(kSettings);
  EXPECT_TRUE(settings.writeString("LastProduct", VLString("Brelund 5.1 USB")));
  VLString product;
  EXPECT_TRUE(settings.readString("LastProduct", product, ""));
  EXPECT_STREQ(product.text(), "Brelund 5.1 USB");

  // The caller owns the returned object. Its path is the parent's path, a backslash and the name,
  // the same Last_ form that chooseStreamConfig uses for each rate.
  std::unique_ptr<AsioRegistry> last(settings.subKey("Last_48000"));
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(std::string(last->path().text()), std::string(kSettings) + "\\Last_48000");
  EXPECT_TRUE(last->writeDWORD("IN_CHA", 6));
  uint32_t channels = 0;
  EXPECT_TRUE(last->readDWORD("IN_CHA", channels, 0));
  EXPECT_EQ(channels, 6u);
}

TEST_F(AsioRegistryTest, NumbersOfAnotherKindOrSizeGiveTheDefault) {
  const char text[] = "5";
  const uint16_t shortNumber = 7;
  const uint64_t longNumber = 9;
  store("AsText", REG_SZ, text, sizeof(text));
  // The type is right but the data is 2 bytes long, so this case fails on size alone.
  store("AsShort", REG_DWORD, &shortNumber, sizeof(shortNumber));
  store("AsLong", REG_BINARY, &longNumber, sizeof(longNumber));
  const AsioRegistry settings(kSettings);
  for (const char* name : {"AsText", "AsShort", "AsLong", "Missing"}) {
    SCOPED_TRACE(name);
    // Differs from the default of 2, so an untouched output would be noticed.
    uint32_t value = 0;
    EXPECT_FALSE(settings.readDWORD(name, value, 2));
    EXPECT_EQ(value, 2u);
  }
}

TEST_F(AsioRegistryTest, StoredTextsAreEndedWithinTheirBuffer) {
  // Fills the limit exactly and has no terminator: all kMaxTextBytes characters must come back,
  // while one byte more is refused.
  const std::string full(AsioRegistry::kMaxTextBytes, 'x');
  store("Unterminated", REG_BINARY, full.data(), static_cast<DWORD>(full.size()));
  const std::string tooLong(AsioRegistry::kMaxTextBytes + 1, 'y');
  store("TooLong", REG_BINARY, tooLong.data(), static_cast<DWORD>(tooLong.size()));
  const char inner[] = {'a', 'b', 0, 'c'};
  // Reading ends at the first zero byte, so four stored bytes give "ab".
  store("InnerNul", REG_BINARY, inner, sizeof(inner));
  // Ordinary registry text is refused too: the texts accepted here are stored as REG_BINARY. The 5
  // bytes include the terminator.
  store("AsSz", REG_SZ, "text", 5);

  const AsioRegistry settings(kSettings);
  VLString out("before");
  EXPECT_TRUE(settings.readString("Unterminated", out, ""));
  EXPECT_EQ(std::string(out.text()), full);
  // Set again so that the refused reads below can be seen to leave the text alone.
  out.assign("before");
  EXPECT_FALSE(settings.readString("TooLong", out, ""));
  EXPECT_STREQ(out.text(), "before");
  EXPECT_FALSE(settings.readString("AsSz", out, ""));
  EXPECT_STREQ(out.text(), "before");
  EXPECT_TRUE(settings.readString("InnerNul", out, ""));
  EXPECT_STREQ(out.text(), "ab");

  const AsioRegistry noPath("");
  EXPECT_FALSE(noPath.readString("LastVendor", out, "default"));
  EXPECT_STREQ(out.text(), "default");
}

}  // namespace

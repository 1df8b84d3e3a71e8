/*
 * Checks the registry helpers against the simulated machine registry: reads fall back to the
 * caller's default, writes report a failure. The tests plant values through the fixture, call the
 * helper, then look at the result and at the log, since a missing value must stay silent while a
 * value of the wrong type or size must leave a warning. The fixture empties registry and log
 * around each test, so a test sees only its own entries.
 */
#include "frame/RegistryAccess.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "RegistryFixture.h"
#include "frame/ServiceRegistry.h"

namespace {

using frame_test::kService;

// The fixture creates just the service key, so this one is missing until a test writes to it.
const std::u16string kKey = std::u16string(kService) + u"\\Parameters";

class RegistryAccess : public frame_test::RegistryFixture {};

TEST_F(RegistryAccess, MissingKeyOrValueReadsAsTheDefaultSilently) {
  EXPECT_EQ(registryGetLong(kKey.c_str(), u"Absent", 7), 7u);
  // Creates the key with another value in it, so the next read fails on the value name and the
  // read before it on the key.
  setDword(kKey, u"Other", 1);
  EXPECT_EQ(registryGetLong(kKey.c_str(), u"Absent", 7), 7u);
  EXPECT_EQ(registryGetQWord(kKey.c_str(), u"Absent", 9), 9u);
  std::uint8_t buffer[4] = {1, 2, 3, 4};
  EXPECT_FALSE(registryReadBinary(kKey.c_str(), u"Absent", buffer, sizeof buffer));
  EXPECT_EQ(machine::LogSink::instance().text(), "");
}

TEST_F(RegistryAccess, ADwordIsTakenOnlyWithItsTypeAndSize) {
  // Little-endian 5 in the first four bytes. A reader that ignored type or size would return 5
  // where 77 is expected.
  const std::uint8_t bytes[100] = {0x05, 0, 0, 0};
  const struct {
    const char* name;
    ULONG type;
    std::size_t size;
    std::uint32_t expected;
  } cases[] = {
      {"dword", machine::kRegDword, 4, 5},
      {"short dword", machine::kRegDword, 2, 77},
      {"long dword", machine::kRegDword, 100, 77},
      {"empty dword", machine::kRegDword, 0, 77},
      {"binary of four bytes", machine::kRegBinary, 4, 77},
      {"text", machine::kRegSz, 4, 77},
      {"qword", machine::kRegQword, 8, 77},
      {"none", machine::kRegNone, 4, 77},
  };
  for (const auto& c : cases) {
    // Without this a warning from an earlier row would satisfy, or spoil, the check of the next
    // one.
    machine::LogSink::instance().clear();
    setRaw(kKey, u"Value", c.type, bytes, c.size);
    EXPECT_EQ(registryGetLong(kKey.c_str(), u"Value", 77), c.expected) << c.name;
    // Tests both directions: the row that reads 5 must log nothing, the rows that fall back to 77
    // must warn.
    EXPECT_EQ(logContains("WARNING registryGetLong failed"), c.expected == 77) << c.name;
  }
}

TEST_F(RegistryAccess, AQwordIsTakenOnlyWithItsTypeAndSize) {
  const std::uint64_t big = 0x1122334455667788ull;
  setRaw(kKey, u"Q", machine::kRegQword, &big, sizeof big);
  EXPECT_EQ(registryGetQWord(kKey.c_str(), u"Q", 1), big);
  // The right type with half the size, then a DWORD with a size that fits its own type: both are
  // refused by the QWORD reader.
  setRaw(kKey, u"Q", machine::kRegQword, &big, 4);
  EXPECT_EQ(registryGetQWord(kKey.c_str(), u"Q", 1), 1u);
  setRaw(kKey, u"Q", machine::kRegDword, &big, 4);
  EXPECT_EQ(registryGetQWord(kKey.c_str(), u"Q", 1), 1u);
  EXPECT_TRUE(logContains("WARNING registryGetQWord failed"));
}

TEST_F(RegistryAccess, RangedReadRefusesValuesOutsideTheRange) {
  // One above the upper bound gives the default 2, not the bound 32. The second read shows that
  // the bound itself is accepted.
  setDword(kKey, u"R", 33);
  EXPECT_EQ(registryGetLongInRange(kKey.c_str(), u"R", 2, 0, 32), 2u);
  EXPECT_TRUE(logContains("out of range"));
  setDword(kKey, u"R", 32);
  EXPECT_EQ(registryGetLongInRange(kKey.c_str(), u"R", 2, 0, 32), 32u);
}

TEST_F(RegistryAccess, BinaryOfAnotherSizeOrTypeLeavesTheBufferAlone) {
  const std::uint8_t data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  const struct {
    ULONG type;
    std::size_t size;
    bool read;
  } cases[] = {{machine::kRegBinary, 6, true},
               {machine::kRegBinary, 8, false},
               {machine::kRegBinary, 5, false},
               {machine::kRegDword, 6, false}};
  for (const auto& c : cases) {
    setRaw(kKey, u"B", c.type, data, c.size);
    std::uint8_t buffer[8];
    // The fill shows which bytes were touched. Six are asked for, so index 6 must keep 0xEE even
    // after a successful read.
    std::memset(buffer, 0xEE, sizeof buffer);
    EXPECT_EQ(registryReadBinary(kKey.c_str(), u"B", buffer, 6), c.read) << c.size;
    EXPECT_EQ(buffer[0], c.read ? 1 : 0xEE);
    EXPECT_EQ(buffer[6], 0xEE) << "written past the expected size";
  }
  EXPECT_FALSE(registryReadBinary(kKey.c_str(), u"B", nullptr, 6));
}

TEST_F(RegistryAccess, WritersCreateTheFinalKeyOnly) {
  // The Parameters key does not exist yet; this write creates it below the service key.
  registrySetLong(kKey.c_str(), u"L", 42);
  EXPECT_EQ(dword(kKey, u"L"), 42u);
  EXPECT_TRUE(registrySetString(kKey.c_str(), u"S", "Box"));
  const auto text = value(kKey, u"S");
  ASSERT_TRUE(text);
  EXPECT_EQ(text->type, machine::kRegSz);
  ASSERT_EQ(text->data.size(), 8u) << "three characters and the terminator in UTF-16";
  EXPECT_EQ(std::memcmp(text->data.data(), u"Box", 8), 0);
  const std::uint8_t blob[3] = {9, 8, 7};
  registryWriteBinary(kKey.c_str(), u"Blob", blob, sizeof blob);
  EXPECT_EQ(value(kKey, u"Blob")->data.size(), 3u);

  // Two levels are missing here. The writers create the last one only, so the absent parent makes
  // them fail.
  const std::u16string deep = kKey + u"\\Missing\\Leaf";
  registrySetLong(deep.c_str(), u"L", 1);
  EXPECT_TRUE(logContains("WARNING registrySetLong failed"));
  registryWriteBinary(deep.c_str(), u"Blob", blob, sizeof blob);
  EXPECT_TRUE(logContains("...RegValue not written - STATUS_OBJECT_NAME_NOT_FOUND"));
  EXPECT_FALSE(registrySetString(deep.c_str(), u"S", "x"));
  EXPECT_FALSE(registrySetString(kKey.c_str(), u"S", nullptr));
}

// The service key's own reader and writer log their failures as the registry operations do.
TEST_F(RegistryAccess, TheServiceKeyValuesLogTheirFailuresAsTheRegistryOperationsDo) {
  EXPECT_EQ(readRegistryDword(kKey.c_str(), u"Absent", 7), 7u);
  EXPECT_FALSE(logContains("WARNING")) << "a missing value is no failure";
  const std::uint8_t text[4] = {'a', 0, 0, 0};
  // Four bytes would be a valid DWORD size, so it is the type alone that causes the refusal.
  setRaw(kKey, u"Text", machine::kRegSz, text, sizeof text);
  EXPECT_EQ(readRegistryDword(kKey.c_str(), u"Text", 7), 7u);
  EXPECT_TRUE(logContains("WARNING registryGetLong failed"));
  EXPECT_FALSE(NT_SUCCESS(writeRegistryDword(u"\\Nowhere\\Key", u"Value", 3)));
  EXPECT_TRUE(logContains("WARNING registrySetLong failed"));
}

}  // namespace

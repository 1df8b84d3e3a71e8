/*
 * Checks which command lines the parser accepts and with what values, and that malformed ones give
 * no result at all. Each case appends its switches to the same quoted program path.
 */
#include "PanelArguments.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

namespace panel {
namespace {

// Quoted as on a command line; the parser is expected to return the path without the quotes.
constexpr char kPath[] = "\"C:\\Windows\\Tarvik\\tarvpan.exe\"";

TEST(PanelArguments, TheQuotedPathAloneGivesNeitherWindowNorDevice) {
  const std::optional<PanelArguments> arguments = parsePanelArguments(kPath);
  ASSERT_TRUE(arguments);
  EXPECT_EQ(arguments->program, "C:\\Windows\\Tarvik\\tarvpan.exe");
  EXPECT_FALSE(arguments->hostWindow);
  EXPECT_FALSE(arguments->deviceId);
}

// A host of either width prints its window with 8 or 16 digits; the panel of each width reads both.
TEST(PanelArguments, TheWindowIsReadInTheFormsOfBothWidths) {
  struct Case {
    const char* argument;
    std::uintptr_t window;
  };
  // Leading zeros do not alter the value, and FFFFFFFF must stay 0xFFFFFFFF on a 64-bit build, not
  // be extended to a negative handle.
  for (const Case& c : {Case{" /w00010010", 0x10010}, Case{" /w0000000000010010", 0x10010},
                        Case{" /wFFFFFFFF", 0xFFFFFFFFu}, Case{" /w0000000080000000", 0x80000000u}}) {
    const std::optional<PanelArguments> arguments = parsePanelArguments(std::string(kPath) + c.argument);
    ASSERT_TRUE(arguments) << c.argument;
    ASSERT_TRUE(arguments->hostWindow) << c.argument;
    EXPECT_EQ(*arguments->hostWindow, c.window) << c.argument;
  }
}

TEST(PanelArguments, TheDeviceIdTakesSixteenDigitsAfterTheWindow) {
  const std::optional<PanelArguments> arguments =
      parsePanelArguments(std::string(kPath) + " /w00010010 /i00F00B0012345678");
  ASSERT_TRUE(arguments);
  EXPECT_EQ(arguments->hostWindow, std::optional<std::uintptr_t>(0x10010));
  EXPECT_EQ(arguments->deviceId, std::optional<std::uint64_t>(0x00F00B0012345678ull));
}

TEST(PanelArguments, MalformedArgumentsAreRefused) {
  // In order: no digits, an x that is no hex digit, 17 digits, letters beyond F, an unknown
  // switch, a missing switch character, and each switch given twice.
  for (const char* argument :
       {" /w", " /w0x10010", " /w00000000000100100", " /wXYZ", " /q1", " w10", " /w1 /w2", " /i1 /i2"}) {
    EXPECT_FALSE(parsePanelArguments(std::string(kPath) + argument)) << argument;
  }
}

TEST(PanelArguments, AWindowBeyondThisWidthIsRefused) {
  const std::optional<PanelArguments> arguments = parsePanelArguments(std::string(kPath) + " /w0000000100000000");
  // The value needs 33 bits, so it is accepted only where pointers have 64.
  EXPECT_EQ(arguments.has_value(), sizeof(void*) == 8);
}

}  // namespace
}  // namespace panel

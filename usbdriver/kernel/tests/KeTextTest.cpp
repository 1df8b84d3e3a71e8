/*
 * Checks the text and paged memory helpers: wide text to bytes, paged allocation by interrupt
 * level, and names for PnP minor codes. The conversion and allocation tests run under a driver
 * registered for the test, so the pool accounting shows the size and number of blocks they hold.
 * Each of them has to free what it gets, because the fixture expects no blocks at the end. The PnP
 * tests use no fixture; they compare the returned text and the log, which they clear first.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "kernel/KePagedAllocation.h"
#include "kernel/KePnpCodeText.h"
#include "kernel/KeWideToAnsi.h"
#include "machine/LogSink.h"
#include "nt/DriverContext.h"
#include "nt/Irql.h"
#include "nt/Pool.h"
#include "nt/PoolAccounting.h"

namespace {

// A counted text over storage of exactly its units: no terminator follows, so a read past the count is caught.
class CountedText {
 public:
  // lengthBytes may be odd or smaller than the storage, so a case can end the text early or in
  // mid-character. Empty units still give a non-null buffer, which keeps the empty text distinct
  // from a text without a buffer.
  CountedText(std::u16string_view units, USHORT lengthBytes) : mStorage(std::make_unique<WCHAR[]>(units.size())) {
    std::memcpy(mStorage.get(), units.data(), units.size() * sizeof(WCHAR));
    mString.Length = lengthBytes;
    mString.MaximumLength = lengthBytes;
    mString.Buffer = mStorage.get();
  }
  explicit CountedText(std::u16string_view units)
      : CountedText(units, static_cast<USHORT>(units.size() * sizeof(WCHAR))) {}

  PCUNICODE_STRING get() const { return &mString; }

 private:
  std::unique_ptr<WCHAR[]> mStorage;
  UNICODE_STRING mString{};
};

class KeTextTest : public ::testing::Test {
 protected:
  // Runs while mScope still exists, since members are destroyed only after TearDown; a buffer that
  // a test forgot to free fails here with the pool report.
  void TearDown() override { EXPECT_EQ(nt::poolUsage(mDriver).blocks, 0u) << nt::poolReport(mDriver); }

  nt::DriverId mDriver = nt::registerDriver("kernel helpers text test", nullptr);
  // Declared after mDriver because it is initialised from it; members are built in the order of
  // declaration.
  nt::DriverScope mScope{mDriver};
};

struct ConversionCase {
  const char* what;
  std::u16string units;
  USHORT lengthBytes;
  std::string bytes;  // the conversion; zeros follow it up to size
  // Twice the number of whole characters plus two: a length of 12 gives 14, and the odd length 5
  // counts as two characters and gives 6. Text that needs more bytes is cut at a character
  // boundary: four euro signs have size 10, which holds three of them (9 bytes) and the
  // terminator.
  USHORT size;
};

TEST_F(KeTextTest, WideToAnsiFitsTheTextIntoItsOwnSizeAndAlwaysTerminates) {
  const ConversionCase cases[] = {
      {"fits", u"Tarvik", 12, "Tarvik", 14},
      {"empty", u"", 0, "", 2},
      {"two-byte characters", u"\u00e9t\u00e9", 6, "\xc3\xa9t\xc3\xa9", 8},
      {"exact: 3 bytes and the terminator", u"\u20ac", 2, "\xe2\x82\xac", 4},
      {"exact: mixed", u"a\u20ac\u20ac", 6, "a\xe2\x82\xac\xe2\x82\xac", 8},
      {"truncation at a whole character", u"\u20ac\u20ac", 4, "\xe2\x82\xac", 6},
      {"truncation of a longer text", u"\u20ac\u20ac\u20ac\u20ac", 8, "\xe2\x82\xac\xe2\x82\xac\xe2\x82\xac", 10},
      {"a surrogate pair", u"\U0001F3B5", 4, "\xf0\x9f\x8e\xb5", 6},
      {"an unpaired surrogate", u"\xd800", 2, "\xef\xbf\xbd", 4},
      {"odd length drops the half character", u"abc", 5, "ab", 6},
      {"one byte is no character", u"a", 1, "", 2},
      {"the count ends the text, not a terminator", u"abcdef", 6, "abc", 8},
      {"a terminator inside the count is converted", std::u16string(u"ab\0cd", 5), 10, std::string("ab\0cd", 5), 12},
  };
  for (const ConversionCase& c : cases) {
    const CountedText text(c.units, c.lengthBytes);
    // Both sizes start with a pattern, so a size that was not written shows up as a wrong value.
    USHORT size16 = 0xEEEE;
    ULONG size32 = 0xEEEEEEEE;
    CHAR* result = keWideToAnsi(text.get(), &size16, &size32);
    ASSERT_NE(result, nullptr) << c.what;
    // Takes the length from the expected bytes instead of stopping at a zero, since one case
    // carries a zero inside the text.
    EXPECT_EQ(std::string(result, c.bytes.size()), c.bytes) << c.what;
    EXPECT_EQ(size16, c.size) << c.what;
    EXPECT_EQ(size32, c.size) << c.what;
    EXPECT_EQ(nt::poolUsage(mDriver).bytes, c.size) << c.what << ": the buffer is exactly the size given";
    // Everything after the text has to be zero, not only one terminator: "Tarvik" fills bytes 0 to
    // 5 of 14, so bytes 6 to 13 are checked.
    for (USHORT i = static_cast<USHORT>(c.bytes.size()); i < c.size; ++i) {
      EXPECT_EQ(result[i], 0) << c.what << " byte " << i;
    }
    // Freed in every round, because the byte check above expects the pool to hold this one buffer
    // alone.
    ExFreePool(result);
  }
}

TEST_F(KeTextTest, WideToAnsiOfTheLongestTextKeepsItsSizeWithinSixteenBits) {
  // 0xFFFF bytes are 32767 characters and a half. The usual size would be 65534 + 2 = 65536, which
  // wraps to 0 in a USHORT, so the expected size stays at 65534; that still holds the 32767
  // single-byte characters and a terminator. The storage ends at byte 65534, so the odd last byte
  // must not be read.
  const CountedText text(std::u16string(32767, u'a'), 0xFFFF);
  USHORT size16 = 0;
  // The 32-bit size is optional and may be null.
  CHAR* result = keWideToAnsi(text.get(), &size16, nullptr);
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(size16, 0xFFFE);
  EXPECT_EQ(std::strlen(result), 32767u);
  ExFreePool(result);
}

TEST_F(KeTextTest, WideToAnsiGivesNullWithZeroSizesWhenItCannot) {
  // A text that converts without trouble, so the last two cases can fail only through the pool or
  // the interrupt level.
  const CountedText text(u"Tarvik");
  UNICODE_STRING noBuffer{4, 4, nullptr};
  struct {
    const char* what;
    PCUNICODE_STRING text;
    ULONG failPool;
    KIRQL irql;
  } const cases[] = {
      {"null text", nullptr, 0, PASSIVE_LEVEL},
      {"no buffer", &noBuffer, 0, PASSIVE_LEVEL},
      {"no pool", text.get(), 1, PASSIVE_LEVEL},
      {"dispatch level", text.get(), 0, DISPATCH_LEVEL},
  };
  for (const auto& c : cases) {
    USHORT size16 = 0xEEEE;
    ULONG size32 = 0xEEEEEEEE;
    // Set anew for each case; 0 lets allocations succeed, 1 makes the next one fail.
    nt::failNextPoolAllocations(c.failPool);
    KIRQL old = PASSIVE_LEVEL;
    if (c.irql > PASSIVE_LEVEL) {
      KeRaiseIrql(c.irql, &old);
    }
    EXPECT_EQ(keWideToAnsi(c.text, &size16, &size32), nullptr) << c.what;
    if (c.irql > PASSIVE_LEVEL) {
      KeLowerIrql(old);
    }
    // On failure the sizes are overwritten with zero too, so a caller that looks only at a size
    // does not find an old value.
    EXPECT_EQ(size16, 0) << c.what;
    EXPECT_EQ(size32, 0u) << c.what;
  }
}

TEST_F(KeTextTest, PagedAllocationsOnlyBelowDispatchLevel) {
  for (KIRQL irql : {PASSIVE_LEVEL, APC_LEVEL, DISPATCH_LEVEL}) {
    KIRQL old = PASSIVE_LEVEL;
    if (irql > PASSIVE_LEVEL) {
      KeRaiseIrql(irql, &old);
    }
    PVOID block = keAllocatePaged(64);
    if (irql > PASSIVE_LEVEL) {
      // The level goes back down before any check, so an ASSERT that leaves the test early does
      // not leave the thread at a raised level.
      KeLowerIrql(old);
    }
    if (irql < DISPATCH_LEVEL) {
      ASSERT_NE(block, nullptr) << int{irql};
      const std::string report = nt::poolReport(mDriver);
      // "NonPagedPool" contains "PagedPool", so finding the shorter name alone would also accept a
      // nonpaged block; the second search rules that out.
      EXPECT_TRUE(report.find("PagedPool") != std::string::npos && report.find("NonPagedPool") == std::string::npos)
          << report;
      ExFreePool(block);
    } else {
      EXPECT_EQ(block, nullptr);
    }
  }
}

TEST(KePnpCodeText, NamesTheMinorCodesPaddedTo36Characters) {
  // The position in the array is the minor code, so the null entry at 14 has to stay to keep the
  // later names on their codes.
  const char* const names[] = {"IRP_MN_START_DEVICE",
                               "IRP_MN_QUERY_REMOVE_DEVICE",
                               "IRP_MN_REMOVE_DEVICE",
                               "IRP_MN_CANCEL_REMOVE_DEVICE",
                               "IRP_MN_STOP_DEVICE",
                               "IRP_MN_QUERY_STOP_DEVICE",
                               "IRP_MN_CANCEL_STOP_DEVICE",
                               "IRP_MN_QUERY_DEVICE_RELATIONS",
                               "IRP_MN_QUERY_INTERFACE",
                               "IRP_MN_QUERY_CAPABILITIES",
                               "IRP_MN_QUERY_RESOURCES",
                               "IRP_MN_QUERY_RESOURCE_REQUIREMENTS",
                               "IRP_MN_QUERY_DEVICE_TEXT",
                               "IRP_MN_FILTER_RESOURCE_REQUIREMENTS",
                               nullptr,
                               "IRP_MN_READ_CONFIG",
                               "IRP_MN_WRITE_CONFIG",
                               "IRP_MN_EJECT",
                               "IRP_MN_SET_LOCK",
                               "IRP_MN_QUERY_ID",
                               "IRP_MN_QUERY_PNP_DEVICE_STATE",
                               "IRP_MN_QUERY_BUS_INFORMATION",
                               "IRP_MN_DEVICE_USAGE_NOTIFICATION",
                               "IRP_MN_SURPRISE_REMOVAL"};
  machine::LogSink::instance().clear();
  for (ULONG code = 0; code < std::size(names); ++code) {
    if (names[code] == nullptr) {
      continue;
    }
    std::string expected = names[code];
    // The longest name here, for code 13, has 35 characters and gets one space, so resize only
    // pads and never cuts.
    expected.resize(36, ' ');
    EXPECT_EQ(keGetPnpCodeText(code), expected) << code;
  }
  EXPECT_STREQ(keGetPnpCodeText(0), "IRP_MN_START_DEVICE                 ");
  // Codes 24 and 25 do not follow the padding to 36: the first text has 42 characters with its
  // code and a trailing space, the second has 24 and no padding.
  EXPECT_STREQ(keGetPnpCodeText(24), "IRP_MN_QUERY_LEGACY_BUS_INFORMATION(0x18) ");
  EXPECT_STREQ(keGetPnpCodeText(25), "IRP_MN_DEVICE_ENUMERATED");
  EXPECT_EQ(machine::LogSink::instance().text(), "");
}

TEST(KePnpCodeText, CodesWithoutANameAreUnknownAndLogged) {
  const struct {
    ULONG code;
    const char* log;
  } cases[] = {
      {14, "keGetPnpCodeText unknown pnp code 0x0000000E (14)"},
      {26, "keGetPnpCodeText unknown pnp code 0x0000001A (26)"},
      {0xFF, "keGetPnpCodeText unknown pnp code 0x000000FF (255)"},
  };
  for (const auto& c : cases) {
    // The log text is compared as a whole, so the line of the previous case has to go first.
    machine::LogSink::instance().clear();
    EXPECT_STREQ(keGetPnpCodeText(c.code), "Unknown PNP Code") << c.code;
    EXPECT_EQ(machine::LogSink::instance().text(), c.log) << c.code;
  }
}

}  // namespace

/*
 * Checks lower-casing of narrow strings in place, of a single character passed as a pointer value,
 * and of a counted wide buffer.
 */
#include "win32/CharCase.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(CharCase, LowersAsciiAndLatin1Capitals) {
  struct Case {
    std::string text;
    std::string lowered;
  };
  const Case cases[] = {
      {"C:\\Program Files\\TARVIK\\Tarvasi_X64.DLL", "c:\\program files\\tarvik\\tarvasi_x64.dll"},
      {"\xC0\xC9\xD7\xDE\xDF\xFF", "\xE0\xE9\xD7\xFE\xDF\xFF"},
      {"", ""},
  };
  // In the Latin-1 row, the signs 0xD7 and 0xDF have no lower-case partner there and stay.
  for (const Case& c : cases) {
    std::string text = c.text;
    EXPECT_EQ(CharLowerA(text.data()), text.data());
    EXPECT_EQ(text, c.lowered);
  }
  EXPECT_EQ(reinterpret_cast<ULONG_PTR>(CharLowerA(reinterpret_cast<LPSTR>(static_cast<ULONG_PTR>('Q')))),
            static_cast<ULONG_PTR>('q'));
}

TEST(CharCase, LowersACountedWideBuffer) {
  std::u16string text = u"ABC\u00C4\u0100Z";
  // Five of the six characters are covered, so the final Z keeps its case.
  EXPECT_EQ(CharLowerBuffW(text.data(), 5), 5u);
  EXPECT_EQ(text, u"abc\u00E4\u0100Z");
}

}  // namespace

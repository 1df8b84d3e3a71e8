/*
 * Checks the tokenizer that cuts a text at a separator, strips quotes and resolves some escapes. A
 * table pairs each input with the token expected and the rest returned, and null input has a test
 * of its own.
 */
#include "objects/VLScanner.h"

#include <gtest/gtest.h>

#include "objects/VLString.h"

namespace {

// An empty rest differs from a null one: "a=" ends just after its separator, while "plain" has
// none. A backslash goes only before certain characters, so \( becomes ( but \n keeps it.
TEST(VLScanner, SplitsAtTheSeparatorOutsideQuotes) {
  const struct {
    const char* text;
    char separator;
    const char* token;
    const char* rest;  // null: the token ran to the end
  } cases[] = {
      {"key = value", '=', "key ", "value"},
      {"\"a=b\"=c", '=', "a=b", "c"},
      {"   plain", '=', "plain", nullptr},
      {"a=", '=', "a", ""},
      {"a=   ", '=', "a", ""},
      {"a,b,c", ',', "a", "b,c"},
      {"\"", '=', "", nullptr},
      {"\"\"=x", '=', "", "x"},
      {"\"a=b", '=', "a=", nullptr},
      {"a\\=b=c", '=', "a\\", "b=c"},
      {"\\\"x\\\\y\\(z\\)=1", '=', "\"x\\y(z)", "1"},
      {"\"quoted \\\" inside\"=v", '=', "quoted \" inside", "v"},
      {"\"keep \\n\"=v", '=', "keep \\n", "v"},
      {"trailing\\", '=', "trailing\\", nullptr},
      {"", '=', "", nullptr},
  };
  const VLScanner scanner;
  for (const auto& c : cases) {
    // Starting from other text shows that an empty token really is written.
    VLString token("previous");
    const char* rest = scanner.nextToken(c.text, token, c.separator);
    EXPECT_STREQ(token.text(), c.token) << c.text;
    if (c.rest == nullptr) {
      EXPECT_EQ(rest, nullptr) << c.text;
    } else {
      ASSERT_NE(rest, nullptr) << c.text;
      EXPECT_STREQ(rest, c.rest) << c.text;
    }
  }
}

TEST(VLScanner, NullTextGivesNullAndAnEmptyToken) {
  const VLScanner scanner;
  VLString token("previous");
  EXPECT_EQ(scanner.nextToken(nullptr, token, '='), nullptr);
  EXPECT_TRUE(token.isEmpty());
}

}  // namespace

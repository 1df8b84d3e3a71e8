/*
 * Exercises a growing character buffer that owns its storage: the zeroed start, growth on append,
 * handing the text over, and a capacity that cannot be had.
 */
#include "TextBuffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

TEST(TextBuffer, StartsZeroedAtItsCapacity) {
  TextBuffer buffer(260);
  ASSERT_EQ(buffer.capacity(), 260u);
  EXPECT_EQ(buffer.length(), 0u);
  EXPECT_EQ(buffer.data()[259], '\0');
}

TEST(TextBuffer, AppendBeyondTheCapacityGrowsToLengthPlusTextPlus32) {
  TextBuffer buffer(8);
  ASSERT_TRUE(buffer.append("abcdef"));
  // The capacity becomes 0 + 6 + 32 = 38; the 300 characters appended next exceed that, which
  // gives 6 + 300 + 32 = 338.
  EXPECT_EQ(buffer.capacity(), 6u + 32u);
  const std::string longer(300, 'x');
  ASSERT_TRUE(buffer.append(longer.c_str()));
  EXPECT_EQ(buffer.capacity(), 6u + 300u + 32u);
  EXPECT_EQ(std::string(buffer.data()), std::string("abcdef").append(longer));
  // Appending null succeeds and adds nothing, so the length stays 6 + 300.
  EXPECT_TRUE(buffer.append(nullptr));
  EXPECT_EQ(buffer.length(), 306u);
}

TEST(TextBuffer, ReserveNeverShrinksAndReleaseHandsTheTextOver) {
  TextBuffer buffer(64);
  ASSERT_TRUE(buffer.append("path"));
  EXPECT_TRUE(buffer.reserve(10));
  EXPECT_EQ(buffer.capacity(), 64u);
  std::unique_ptr<char[]> text = buffer.release();
  EXPECT_STREQ(text.get(), "path");
  EXPECT_EQ(buffer.capacity(), 0u);
  EXPECT_EQ(buffer.data(), nullptr);
  EXPECT_TRUE(buffer.append("again")) << "an empty buffer grows from nothing";
  EXPECT_STREQ(buffer.data(), "again");
}

TEST(TextBuffer, AnImpossibleCapacityLeavesItEmpty) {
  // The constructor must come back with capacity 0 instead of throwing; reserve reports the same
  // condition by returning false.
  TextBuffer buffer(~uint64_t{0});
  EXPECT_EQ(buffer.capacity(), 0u);
  EXPECT_FALSE(buffer.reserve(~uint64_t{0}));
}

}  // namespace

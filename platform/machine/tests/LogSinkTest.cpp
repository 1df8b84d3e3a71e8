/*
 * Checks that the shared log sink keeps pieces in order and counts matches over the whole text,
 * clearing it before and after.
 */
#include "machine/LogSink.h"

#include <gtest/gtest.h>

namespace {

TEST(LogSink, KeepsPiecesInOrderAndCountsOccurrences) {
  machine::LogSink& sink = machine::LogSink::instance();
  sink.clear();
  sink.write("one ");
  sink.write("two one");
  EXPECT_EQ(sink.text(), "one two one");
  EXPECT_EQ(sink.pieces().size(), 2u);
  EXPECT_EQ(sink.count("one"), 2u);
  EXPECT_TRUE(sink.contains("two"));
  sink.clear();
  EXPECT_EQ(sink.text(), "");
}

}  // namespace

/*
 * Checks what the Core trace functions write by reading the pieces collected in the shared log
 * sink. The fixture empties the sink and clears the quiet flag before each test, since both are
 * global and would carry over from one test to the next. A test then prints through Core and
 * compares either the separate pieces or the joined text.
 */
#include <gtest/gtest.h>

#include <string>

#include "machine/LogSink.h"
#include "vncore/Trace.h"

namespace {

class TraceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    machine::LogSink::instance().clear();
    Core::quietDebugOutput = 0;
  }
  void TearDown() override { Core::quietDebugOutput = 0; }
  static std::vector<std::string> pieces() { return machine::LogSink::instance().pieces(); }
};

TEST_F(TraceTest, LongMessagesArriveInPiecesOf1023) {
  // 2500 characters split as 1023 + 1023 + 454, while the return value counts the whole message.
  const std::string message(2500, 'm');
  EXPECT_EQ(Core::debugPrint("%s", message.c_str()), 2500u);
  const auto output = pieces();
  ASSERT_EQ(output.size(), 3u);
  EXPECT_EQ(output[0].size(), 1023u);
  EXPECT_EQ(output[1].size(), 1023u);
  EXPECT_EQ(output[2].size(), 454u);
  EXPECT_EQ(output[0] + output[1] + output[2], message);
}

TEST_F(TraceTest, QuietFlagKeepsOnlyForcedOutput) {
  // With the flag set, the four plain calls leave nothing behind. The last one gets through
  // because its second argument forces it.
  Core::quietDebugOutput = 1;
  Core::debugPrint("VLDevice::start %d\n", 1);
  Core::debugOutput("plain\n");
  char chunk[] = "chunk";
  Core::debugOutputChunk(chunk, 5);
  Core::debugPrintEllipsis(nullptr, "cut");
  Core::debugOutput("Core::term();\n", true);
  EXPECT_EQ(pieces(), (std::vector<std::string>{"Core::term();\n"}));
}

TEST_F(TraceTest, EllipsisCutsTheTextTo1020) {
  const std::string message(1500, 'e');
  // The result leaves out the three leading dots: "short 5" gives 7. A cut text gives 1021, one
  // more than the 1020 characters kept.
  EXPECT_EQ(Core::debugPrintEllipsis(nullptr, "%s", message.c_str()), 1021u);
  const auto output = pieces();
  ASSERT_EQ(output.size(), 1u);
  EXPECT_EQ(output[0], "..." + message.substr(0, 1020));
  machine::LogSink::instance().clear();
  EXPECT_EQ(Core::debugPrintEllipsis(nullptr, "short %d", 5), 7u);
  EXPECT_EQ(pieces(), (std::vector<std::string>{"...short 5"}));
}

TEST_F(TraceTest, AssertFailedReportsAndReturns) {
  Core::assertFailed("count > 0", "src/x.cpp", 12);
  EXPECT_EQ(machine::LogSink::instance().text(), "Assertion failed \"count > 0\" in file src/x.cpp at line 12\n");
}

TEST_F(TraceTest, ScopeTracerLines) {
  const void* object = reinterpret_cast<const void*>(static_cast<std::uintptr_t>(0xAB));
  const std::string digits = sizeof(void*) == 8 ? "00000000000000AB" : "000000AB";
  {
    Core::TraceScope scope(1, "VLDevice::start", object);
    Core::TraceScope named(1, "VnCore::init");
    // Scopes end in reverse order, so named leaves before scope. The one built with 0 writes
    // neither line.
    Core::TraceScope silent(0, "Quiet::scope", object);
  }
  EXPECT_EQ(machine::LogSink::instance().text(), "+enter VLDevice::start(" + digits +
                                                     ")\n+enter VnCore::init\n-leave VnCore::init\n"
                                                     "-leave VLDevice::start(" +
                                                     digits + ")\n");
}

}  // namespace

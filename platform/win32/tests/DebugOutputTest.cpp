/*
 * Checks that debug output reaches the log sink as UTF-8 text, one piece per call, and that the
 * process heap zeroes memory on request and rejects other heap handles.
 */
#include "win32/DebugOutput.h"

#include <gtest/gtest.h>

#include "machine/LogSink.h"
#include "win32/Heap.h"

namespace {

TEST(DebugOutput, NarrowAndWideTextReachTheLogSink) {
  // The sink is one shared instance, so text from earlier tests must be removed first.
  machine::LogSink::instance().clear();
  OutputDebugStringA("narrow\n");
  OutputDebugStringW(u"wide \u00e9 \U0001F600\n");
  // A null text adds no piece; the count below stays at 2.
  OutputDebugStringA(nullptr);
  const std::vector<std::string> pieces = machine::LogSink::instance().pieces();
  ASSERT_EQ(pieces.size(), 2u);
  EXPECT_EQ(pieces[0], "narrow\n");
  EXPECT_EQ(pieces[1], "wide \xC3\xA9 \xF0\x9F\x98\x80\n");
}

TEST(DebugOutput, UnpairedSurrogateBecomesReplacementCharacter) {
  machine::LogSink::instance().clear();
  // A high surrogate with no low one after it, spelled as an array of code units.
  const WCHAR text[] = {u'a', 0xD800, u'b', 0};
  OutputDebugStringW(text);
  // The literal is split because a b straight after \xBD would be read as part of the hex escape.
  EXPECT_EQ(machine::LogSink::instance().text(),
            "a\xEF\xBF\xBD"
            "b");
}

TEST(ProcessHeap, ZeroedAllocationAndForeignHeapRefused) {
  HANDLE heap = GetProcessHeap();
  auto* bytes = static_cast<unsigned char*>(HeapAlloc(heap, HEAP_ZERO_MEMORY, 64));
  ASSERT_NE(bytes, nullptr);
  for (int i = 0; i < 64; ++i) {
    EXPECT_EQ(bytes[i], 0);
  }
  EXPECT_EQ(HeapFree(heap, 0, bytes), TRUE);
  // The address of a local variable serves as a handle that is not the process heap.
  int other = 0;
  EXPECT_EQ(HeapAlloc(&other, 0, 8), nullptr);
  // The heap is checked even when there is nothing to free.
  EXPECT_EQ(HeapFree(&other, 0, nullptr), FALSE);
}

}  // namespace

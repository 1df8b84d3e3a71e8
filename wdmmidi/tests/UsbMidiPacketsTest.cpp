/*
 * Checks how USB MIDI packets are turned into plain byte runs per cable. A packet is a header and
 * three bytes: the header's high nibble is the cable, its low nibble the code index that says how
 * many of the bytes count. The tests collect the runs in a log and compare them whole, so merging,
 * order and dropped padding show up together.
 */
#include "wdmmidi/UsbMidiPackets.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct CableRun {
  ULONG cable;
  std::vector<UCHAR> bytes;
  bool operator==(const CableRun&) const = default;
};

class RunLog final : public UsbMidiPackets::RunSink {
 public:
  void deliverRun(ULONG cable, const UCHAR* bytes, ULONG length) override {
    // Copies the bytes, so the log does not depend on the caller's buffer after the call.
    runs.push_back({cable, std::vector<UCHAR>(bytes, bytes + length)});
  }
  std::vector<CableRun> runs;
};

std::vector<CableRun> runsOf(const std::vector<UCHAR>& packets) {
  RunLog log;
  UsbMidiPackets::deliverRuns(packets.data(), static_cast<ULONG>(packets.size()), log);
  return log.runs;
}

TEST(UsbMidiPackets, HeaderAndPaddingAreNotData) {
  // Two note-ons on cable 0: the header bytes never reach the parser as running-status data.
  EXPECT_EQ(runsOf({0x09, 0x90, 0x3C, 0x7F, 0x09, 0x90, 0x3E, 0x7F}),
            (std::vector<CableRun>{{0, {0x90, 0x3C, 0x7F, 0x90, 0x3E, 0x7F}}}));
  // Index C carries two bytes and F one, so the zeros after 0x10 and 0xF8 are padding.
  EXPECT_EQ(runsOf({0x0C, 0xC5, 0x10, 0x00, 0x0F, 0xF8, 0x00, 0x00}), (std::vector<CableRun>{{0, {0xC5, 0x10, 0xF8}}}));
}

TEST(UsbMidiPackets, RunsFollowTheCableNumber) {
  // Neighbouring packets of one cable merge into a single run, and a new cable starts the next: 09
  // and 08 go to cable 0, then 19, 1B and 1D to cable 1.
  EXPECT_EQ(runsOf({0x09, 0x90, 0x3C, 0x7F, 0x08, 0x80, 0x3C, 0x00, 0x19, 0x91,
                    0x40, 0x7F, 0x1B, 0xB1, 0x07, 0x64, 0x1D, 0xD1, 0x20, 0x00}),
            (std::vector<CableRun>{{0, {0x90, 0x3C, 0x7F, 0x80, 0x3C, 0x00}},
                                   {1, {0x91, 0x40, 0x7F, 0xB1, 0x07, 0x64, 0xD1, 0x20}}}));
  EXPECT_EQ(runsOf({0x99, 0x90, 0x3C, 0x7F}), (std::vector<CableRun>{{9, {0x90, 0x3C, 0x7F}}}));
}

TEST(UsbMidiPackets, SysExByCodeIndex) {
  // Index 4 carries three bytes, 6 two, 5 one and 7 three, which gives the nine expected.
  EXPECT_EQ(runsOf({0x04, 0xF0, 0x41, 0x10, 0x06, 0x42, 0xF7, 0x00, 0x05, 0xF7, 0x00, 0x00, 0x07, 0xF0, 0x01, 0xF7}),
            (std::vector<CableRun>{{0, {0xF0, 0x41, 0x10, 0x42, 0xF7, 0xF7, 0xF0, 0x01, 0xF7}}}));
}

TEST(UsbMidiPackets, ReservedIndicesCarryNothing) {
  EXPECT_EQ(runsOf({0x00, 0x90, 0x3C, 0x7F, 0x01, 0x90, 0x3C, 0x7F}), std::vector<CableRun>{});
}

TEST(UsbMidiPackets, ATrailingPartialPacketGoesWithTheLastRun) {
  struct Case {
    const char* name;
    std::vector<UCHAR> packets;
    std::vector<CableRun> expected;
  };
  // A partial packet is limited by both the bytes present and its code index. In the second case
  // header 0x28 names cable 2, yet its bytes join the run of cable 1.
  const Case cases[] = {
      {"its bytes join the run before it",
       {0x09, 0x90, 0x3C, 0x7F, 0x08, 0x80, 0x3C},
       {{0, {0x90, 0x3C, 0x7F, 0x80, 0x3C}}}},
      {"also when its own cable differs",
       {0x19, 0x91, 0x40, 0x7F, 0x28, 0x81, 0x40},
       {{1, {0x91, 0x40, 0x7F, 0x81, 0x40}}}},
      {"no more than its code index names",
       {0x09, 0x90, 0x3C, 0x7F, 0x0F, 0xF8, 0x00},
       {{0, {0x90, 0x3C, 0x7F, 0xF8}}}},
      {"alone it is the only run, of its own cable", {0x39, 0x90, 0x3C}, {{3, {0x90, 0x3C}}}},
      {"a lone header carries nothing", {0x09}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(runsOf(c.packets), c.expected);
  }
}

TEST(UsbMidiPackets, LongRunComesInOrderedParts) {
  // Forty packets on cable 2 give 120 bytes, which may arrive in more than one run. The parts are
  // joined before comparing, so the test fixes their order and cable but not their size.
  std::vector<UCHAR> packets;
  std::vector<UCHAR> expected;
  for (UCHAR i = 0; i < 40; ++i) {
    for (UCHAR byte : {UCHAR{0x29}, UCHAR{0x90}, i, UCHAR{0x7F}}) {
      packets.push_back(byte);
    }
    for (UCHAR byte : {UCHAR{0x90}, i, UCHAR{0x7F}}) {
      expected.push_back(byte);
    }
  }
  std::vector<UCHAR> joined;
  for (const CableRun& run : runsOf(packets)) {
    EXPECT_EQ(run.cable, 2u);
    joined.insert(joined.end(), run.bytes.begin(), run.bytes.end());
  }
  EXPECT_EQ(joined, expected);
}

}  // namespace

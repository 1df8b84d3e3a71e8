/*
 * Feeds raw MIDI bytes to the input parser and compares the messages it sends. A rig sorts the
 * bytes into a main and a realtime queue, runs one parser pass over both, and a recording sender
 * keeps what was accepted. Queues, parser and sender live as long as the rig, so a test can
 * deliver in several steps and see what state survives between passes.
 */
#include "wdmmidi/MidiInputParser.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "wdmmidi/MidiByteFifo.h"

namespace {

// The group is the channel from the status byte's low nibble, so 0x93 gives 3; system messages and
// SysEx parts carry 0.
struct Message {
  std::vector<UCHAR> bytes;
  USHORT group;
  bool operator==(const Message&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Message& message) {
  out << "{g" << message.group << ":";
  for (UCHAR byte : message.bytes) {
    out << ' ' << std::hex << static_cast<int>(byte);
  }
  return out << "}";
}

class RecordingSender final : public MidiEventSender {
 public:
  // The count tells how many of the three bytes are valid; the rest are left out of the record. A
  // refusal records nothing, which lets a test see whether the parser offers the same message
  // again.
  bool sendEvent(ULONG count, USHORT group, UCHAR b0, UCHAR b1, UCHAR b2) override {
    if (refuseAfter == 0) {
      return false;
    }
    --refuseAfter;
    const UCHAR all[3] = {b0, b1, b2};
    sent.push_back({std::vector<UCHAR>(all, all + count), group});
    return true;
  }
  std::vector<Message> sent;
  // Sends still to be accepted before refusals start; the large default amounts to no limit here.
  int refuseAfter = 1 << 30;
};

// Stands in for the capture stream's split of received bytes.
class ParserRig {
 public:
  // Bytes from 0xF8 up go to the realtime queue, so a clock inside a note does not break the note
  // apart. An empty delivery still runs a pass, which retries what an earlier one left queued.
  void deliver(std::vector<UCHAR> bytes) {
    for (UCHAR byte : bytes) {
      (byte >= 0xF8 ? realtime : main)->write(&byte, 1);
    }
    parser.process(*main, *realtime, sender);
  }
  std::unique_ptr<MidiByteFifo> main = std::make_unique<MidiByteFifo>();
  std::unique_ptr<MidiByteFifo> realtime = std::make_unique<MidiByteFifo>();
  MidiInputParser parser;
  RecordingSender sender;
};

struct ParserCase {
  const char* name;
  std::vector<UCHAR> input;
  std::vector<Message> expected;
};

void PrintTo(const ParserCase& parserCase, std::ostream* out) {
  *out << parserCase.name;
}

class MidiInputParserCases : public ::testing::TestWithParam<ParserCase> {};

TEST_P(MidiInputParserCases, ParsesIntoMessages) {
  ParserRig rig;
  rig.deliver(GetParam().input);
  EXPECT_EQ(rig.sender.sent, GetParam().expected);
}

// SysEx leaves as F0 alone, then data in threes. Nine data bytes use up three full parts, so F7
// travels alone; with 0x41 pending, the status 0x90 ends the SysEx and the parser sends 41 F7
// before the note. After F1 20 the lone 0x33 has no running status and is dropped.
INSTANTIATE_TEST_SUITE_P(
    Messages, MidiInputParserCases,
    ::testing::Values(
        ParserCase{"NoteOn", {0x90, 0x3C, 0x7F}, {{{0x90, 0x3C, 0x7F}, 0}}},
        ParserCase{"RunningStatus", {0x93, 0x3C, 0x7F, 0x3E, 0x7F}, {{{0x93, 0x3C, 0x7F}, 3}, {{0x93, 0x3E, 0x7F}, 3}}},
        ParserCase{"ProgramChangeRunning", {0xC5, 0x10, 0x11}, {{{0xC5, 0x10}, 5}, {{0xC5, 0x11}, 5}}},
        ParserCase{
            "SysExInChunks",
            {0xF0, 0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7},
            {{{0xF0}, 0}, {{0x41, 0x10, 0x42}, 0}, {{0x12, 0x40, 0x00}, 0}, {{0x7F, 0x00, 0x41}, 0}, {{0xF7}, 0}}},
        ParserCase{"StatusEndsSysEx",
                   {0xF0, 0x41, 0x90, 0x3C, 0x7F},
                   {{{0xF0}, 0}, {{0x41, 0xF7}, 0}, {{0x90, 0x3C, 0x7F}, 0}}},
        ParserCase{"ClockInsideNote", {0x90, 0xF8, 0x3C, 0x7F}, {{{0xF8}, 0}, {{0x90, 0x3C, 0x7F}, 0}}},
        ParserCase{"SystemCommonClearsRunningStatus",
                   {0x90, 0x3C, 0x7F, 0xF1, 0x20, 0x33},
                   {{{0x90, 0x3C, 0x7F}, 0}, {{0xF1, 0x20}, 0}}},
        ParserCase{"UndefinedRealtimeDropped", {0xFD, 0xF9, 0xFE}, {{{0xFE}, 0}}},
        ParserCase{"TuneRequestAlone", {0xF6, 0xF4, 0xF7}, {{{0xF6}, 0}}}),
    [](const ::testing::TestParamInfo<ParserCase>& info) { return std::string(info.param.name); });

TEST(MidiInputParser, CompletesAMessageSplitOverDeliveries) {
  ParserRig rig;
  rig.deliver({0x90, 0x3C});
  EXPECT_TRUE(rig.sender.sent.empty());
  rig.deliver({0x7F});
  EXPECT_EQ(rig.sender.sent, (std::vector<Message>{{{0x90, 0x3C, 0x7F}, 0}}));
}

TEST(MidiInputParser, RefusedSendKeepsTheMessageForTheNextPass) {
  ParserRig rig;
  // One send is accepted, so the note-on goes out and the note-off is refused. The second pass
  // accepts nothing, and the third sends the note-off, F0 and 01 F7, with nothing lost or doubled.
  rig.sender.refuseAfter = 1;
  rig.deliver({0x90, 0x3C, 0x7F, 0x80, 0x3C, 0x00, 0xF0, 0x01, 0xF7});
  EXPECT_EQ(rig.sender.sent.size(), 1u);
  rig.sender.refuseAfter = 0;
  rig.deliver({});
  rig.sender.refuseAfter = 1 << 30;
  rig.deliver({});
  EXPECT_EQ(rig.sender.sent,
            (std::vector<Message>{{{0x90, 0x3C, 0x7F}, 0}, {{0x80, 0x3C, 0x00}, 0}, {{0xF0}, 0}, {{0x01, 0xF7}, 0}}));
}

TEST(MidiInputParser, ResetForgetsRunningStatus) {
  ParserRig rig;
  rig.deliver({0x90, 0x3C, 0x7F});
  rig.parser.reset();
  // With the status 0x90 forgotten, these two data bytes belong to no message.
  rig.deliver({0x3E, 0x7F});
  EXPECT_EQ(rig.sender.sent.size(), 1u);
}

}  // namespace

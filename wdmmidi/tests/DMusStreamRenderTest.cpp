// Render streams: events written to the child as its MIDI-out buffer has room, in order and whole.
#include <gtest/gtest.h>

#include <atomic>

#include "MidiAdapterFixture.h"
#include "testing/MachineThreads.h"

namespace miditest {
namespace {

using Bytes = std::vector<UCHAR>;

// Ten bytes, so a write can be cut short in the middle.
const Bytes kSysEx = {0xF0, 0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0xF7};

class DMusStreamRenderTest : public MidiAdapterFixture {
 protected:
  ULONG outstanding() { return mService.outstandingEvents(); }
};

TEST_F(DMusStreamRenderTest, WritesShortAndLongMessagesInOrder) {
  ks::MidiServicePin* render = openRunning(kRenderPin);
  const UCHAR note[] = {0x90, 0x3C, 0x7F};
  ASSERT_EQ(render->send(note, 3, 0), STATUS_SUCCESS);
  ASSERT_EQ(render->send(kSysEx.data(), static_cast<ULONG>(kSysEx.size()), 0), STATUS_SUCCESS);
  Bytes expected(note, note + 3);
  expected.insert(expected.end(), kSysEx.begin(), kSysEx.end());
  // Checked without a sleep: with enough room, the bytes are written before send returns.
  EXPECT_EQ(mChild.written(0), expected);
  EXPECT_EQ(outstanding(), 0u);
}

// Pins the threshold: with 1023 bytes free even a three-byte note stays queued, with 1024 it goes
// out. Nothing is sent after the room grows, so only the timer can have started the pass that
// writes it.
TEST_F(DMusStreamRenderTest, TooLittleRoomWaitsForTheRetryTimer) {
  ks::MidiServicePin* render = openRunning(kRenderPin);
  mChild.setFreeSpace(1023);
  const UCHAR note[] = {0x90, 0x3C, 0x7F};
  ASSERT_EQ(render->send(note, 3, 0), STATUS_SUCCESS);
  sleepMs(30);
  EXPECT_TRUE(mChild.written(0).empty());
  mChild.setFreeSpace(1024);
  sleepMs(30);
  EXPECT_EQ(mChild.written(0), Bytes(note, note + 3));
  EXPECT_EQ(outstanding(), 0u);
}

TEST_F(DMusStreamRenderTest, ShortWriteSendsExactlyTheRestAndGivesTheEventBackWhole) {
  ks::MidiServicePin* render = openRunning(kRenderPin);
  // The child takes 6 of the 10 bytes, and the retry has to send the other 4. Starting over would
  // leave 16 bytes in the child's buffer.
  mChild.takeNext(6);
  ASSERT_EQ(render->send(kSysEx.data(), static_cast<ULONG>(kSysEx.size()), 0), STATUS_SUCCESS);
  EXPECT_EQ(mChild.written(0), Bytes(kSysEx.begin(), kSysEx.begin() + 6));
  // The event stays out until its last byte is written, since the retry still reads from it.
  EXPECT_EQ(outstanding(), 1u);
  sleepMs(30);
  EXPECT_EQ(mChild.written(0), kSysEx);
  EXPECT_EQ(outstanding(), 0u);
}

// A single package carries a short message, a long one and a one-byte one, and the child must see
// them in that order.
TEST_F(DMusStreamRenderTest, PackageEventsAreQueuedInOrder) {
  ks::MidiServicePin* render = openRunning(kRenderPin);
  ASSERT_EQ(render->sendPackage({{0x90, 0x3C, 0x7F}, kSysEx, {0xF8}}), STATUS_SUCCESS);
  Bytes expected = {0x90, 0x3C, 0x7F};
  expected.insert(expected.end(), kSysEx.begin(), kSysEx.end());
  expected.push_back(0xF8);
  EXPECT_EQ(mChild.written(0), expected);
  EXPECT_EQ(outstanding(), 0u);
}

TEST_F(DMusStreamRenderTest, DeeplyNestedPackagesAreWalkedWithoutRecursion) {
  ks::MidiServicePin* render = openRunning(kRenderPin);
  // With 3000 levels of nesting, a call per level could use up the small kernel stack.
  ASSERT_EQ(render->sendPackage({{0x90, 0x3C, 0x7F}, {0x80, 0x3C, 0x00}}, 3000), STATUS_SUCCESS);
  EXPECT_EQ(mChild.written(0), (Bytes{0x90, 0x3C, 0x7F, 0x80, 0x3C, 0x00}));
  EXPECT_EQ(outstanding(), 0u);
}

TEST_F(DMusStreamRenderTest, LeavingRunGivesBackEveryQueuedEvent) {
  ks::MidiServicePin* render = openRunning(kRenderPin);
  // The first event is cut after 2 bytes and becomes the partial one. With no free space the two
  // notes then stay in the queue, which makes three events outstanding.
  mChild.takeNext(2);
  ASSERT_EQ(render->send(kSysEx.data(), static_cast<ULONG>(kSysEx.size()), 0), STATUS_SUCCESS);
  mChild.setFreeSpace(0);
  const UCHAR note[] = {0x90, 0x3C, 0x7F};
  ASSERT_EQ(render->send(note, 3, 0), STATUS_SUCCESS);
  ASSERT_EQ(render->send(note, 3, 0), STATUS_SUCCESS);
  EXPECT_EQ(outstanding(), 3u);
  ASSERT_EQ(render->setState(KSSTATE_PAUSE), STATUS_SUCCESS);
  EXPECT_EQ(outstanding(), 0u);
  // Room is back and 50 ms pass, so a retry timer left armed would show up as extra bytes after
  // the first two.
  mChild.setFreeSpace(4096);
  sleepMs(50);
  EXPECT_EQ(mChild.written(0), Bytes(kSysEx.begin(), kSysEx.begin() + 2));
}

TEST_F(DMusStreamRenderTest, TwoWritersLoseNothing) {
  ks::MidiServicePin* first = openRunning(kRenderPin);
  ks::MidiServicePin* second = openRunning(kRenderPin);
  constexpr int kMessages = 500;
  auto writer = [](ks::MidiServicePin* pin, UCHAR status) {
    return [pin, status]() -> std::uint32_t {
      for (int i = 0; i < kMessages; ++i) {
        // The index is split into two 7-bit data bytes: 300 becomes 44 and 2, and 44 | (2 << 7)
        // gives 300 again below.
        const UCHAR message[] = {status, static_cast<UCHAR>(i & 0x7F), static_cast<UCHAR>(i >> 7)};
        if (pin->send(message, 3, 0) != STATUS_SUCCESS) {
          return 1;
        }
      }
      return 0;
    };
  };
  auto a = testkit::startMachineThread(writer(first, 0x90));
  auto b = testkit::startMachineThread(writer(second, 0x91));
  testkit::join(*a);
  testkit::join(*b);
  // Gives the retry timer time to write whatever the last sends left queued.
  sleepMs(50);
  const Bytes written = mChild.written(0);
  // Two writers with 500 messages of 3 bytes each make 3000 bytes.
  ASSERT_EQ(written.size(), 2u * kMessages * 3);
  int next[2] = {0, 0};
  // Steps by whole messages, so an interleaved write would put a data byte where a status byte is
  // expected.
  for (std::size_t at = 0; at < written.size(); at += 3) {
    const int writerIndex = written[at] - 0x90;
    ASSERT_TRUE(writerIndex == 0 || writerIndex == 1) << at;
    const int index = written[at + 1] | (written[at + 2] << 7);
    // Each writer's messages must come in their own order; how the two writers mix is left open.
    EXPECT_EQ(index, next[writerIndex]++);
  }
  EXPECT_EQ(outstanding(), 0u);
}

// A message put while a pass writes finds the processing lock taken and leaves at once; the running pass sees the
// queue again before it lets the lock go and writes it too, with no timer.
TEST_F(DMusStreamRenderTest, AMessageThatFindsAPassRunningIsWrittenByThatPass) {
  ks::MidiServicePin* render = openRunning(kRenderPin);
  mChild.holdNextFreeSpace();
  const UCHAR first[] = {0x90, 0x3C, 0x7F};
  const UCHAR second[] = {0x80, 0x3C, 0x00};
  auto writer = testkit::startMachineThread(
      [&]() -> std::uint32_t { return render->send(first, 3, 0) == STATUS_SUCCESS ? 0 : 1; });
  // Without this wait the second send might come before the first pass has started, and the case
  // would not be tested.
  mChild.waitUntilHeld();
  ASSERT_EQ(render->send(second, 3, 0), STATUS_SUCCESS);
  EXPECT_TRUE(mChild.written(0).empty()) << "the running pass holds the queue";
  mChild.releaseHeldCall();
  testkit::join(*writer);
  // Checked right after the join, with no sleep that would give a timer time to do the work.
  EXPECT_EQ(mChild.written(0), (Bytes{0x90, 0x3C, 0x7F, 0x80, 0x3C, 0x00}));
  EXPECT_EQ(outstanding(), 0u);
}

// Releasing a stream while a pass writes: the release waits for the pass, and the timer that pass may arm as it
// leaves is cancelled after it, so no timer DPC runs on the freed stream.
TEST_F(DMusStreamRenderTest, LeavingRunWaitsForTheRunningPass) {
  ks::MidiServicePin* render = openRunning(kRenderPin);
  mChild.holdNextFreeSpace();
  const UCHAR note[] = {0x90, 0x3C, 0x7F};
  auto writer = testkit::startMachineThread(
      [&]() -> std::uint32_t { return render->send(note, 3, 0) == STATUS_SUCCESS ? 0 : 1; });
  mChild.waitUntilHeld();
  // Written by the pausing thread and read by this one, hence atomic.
  std::atomic<bool> paused{false};
  auto pauser = testkit::startMachineThread([&]() -> std::uint32_t {
    const NTSTATUS status = render->setState(KSSTATE_PAUSE);
    paused = true;
    return status == STATUS_SUCCESS ? 0 : 1;
  });
  // Longer than two of the 50 ms polls in StreamDPCData::term, so a pause that did not wait for
  // the pass would have returned by now.
  sleepMs(120);
  EXPECT_FALSE(paused.load()) << "the pass still runs";
  // Has to come before the joins: the writer is stuck in the held call, and the pauser waits for
  // the writer's pass.
  mChild.releaseHeldCall();
  testkit::join(*writer);
  testkit::join(*pauser);
  EXPECT_TRUE(paused.load());
  // Holds whether the pass wrote the note or the pause gave it back.
  EXPECT_EQ(outstanding(), 0u);
}

}  // namespace
}  // namespace miditest

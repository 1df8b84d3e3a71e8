// The Merrow codec's line bytes: one control word is 35 bytes, levels and mutes choose the register value, a
// full queue refuses a word and keeps the committed ones, and a flush hands the committed bytes over once.
#include "devices/CodecControl.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// Stands in for the receiver of the line bytes. Each callback call adds one entry to flushes, so a
// test can count the flushes as well as compare their bytes. The codec keeps the object's address
// as its context, so it must outlive the codec's sends.
struct Sent {
  std::vector<Bytes> flushes;
  static bool take(void* context, const std::uint8_t* data, std::uint32_t length) {
    static_cast<Sent*>(context)->flushes.emplace_back(data, data + length);
    return true;
  }
};

// The 35 line bytes of one word as the serial protocol gives them.
Bytes word(std::uint8_t base, std::uint8_t reg, std::uint8_t value) {
  // Two opening bytes, then two for each of 16 bits, then one closing byte: 2 + 32 + 1 = 35. The
  // base, which carries the selected port, stays in the low bits of every byte.
  Bytes bytes = {static_cast<std::uint8_t>(base | 0xE0), static_cast<std::uint8_t>(base | 0xC0)};
  // The top three bits are 101, followed by the register and the value, sent from the highest bit
  // down. Register 4 with value 0x7F gives 0xA47F.
  const unsigned bits = (5u << 13) | (unsigned{reg} << 8) | value;
  for (int bit = 15; bit >= 0; --bit) {
    // Bit 6 carries the data bit. Each bit is sent twice, first with bit 7 clear and then with it
    // set, so a 1 at base 3 is 0x43, 0xC3.
    const std::uint8_t level = ((bits >> bit) & 1) != 0 ? static_cast<std::uint8_t>(base | 0x40) : base;
    bytes.push_back(level);
    bytes.push_back(static_cast<std::uint8_t>(level | 0x80));
  }
  bytes.push_back(static_cast<std::uint8_t>(base | 0xE0));
  return bytes;
}

TEST(CodecControl, AWordIsThirtyFiveLineBytes) {
  Sent sent;
  CodecControl codec;
  codec.setSendCallback(Sent::take, &sent);
  ASSERT_TRUE(codec.selectPort(3, false));
  ASSERT_TRUE(codec.setInputLevel(0, 0x7F, true));
  ASSERT_EQ(sent.flushes.size(), 2u);
  // Selecting the port produces a flush of its own, a single byte 0xE3 made of base 3 and 0xE0.
  // The word therefore comes as the second flush.
  EXPECT_EQ(sent.flushes[0], Bytes{0xE3});
  const Bytes expected = {0xE3, 0xC3, 0x43, 0xC3, 0x03, 0x83, 0x43, 0xC3, 0x03, 0x83, 0x03, 0x83,
                          0x43, 0xC3, 0x03, 0x83, 0x03, 0x83, 0x03, 0x83, 0x43, 0xC3, 0x43, 0xC3,
                          0x43, 0xC3, 0x43, 0xC3, 0x43, 0xC3, 0x43, 0xC3, 0x43, 0xC3, 0xE3};
  EXPECT_EQ(sent.flushes[1], expected);
  // Ties the helper to the bytes written out above, so the other tests can build their
  // expectations with word.
  EXPECT_EQ(sent.flushes[1], word(3, 4, 0x7F));
}

TEST(CodecControl, SettersChooseTheRegisterAndItsValue) {
  struct Case {
    const char* what;
    bool (CodecControl::*set)(std::uint32_t, std::uint8_t, bool);
    std::uint32_t channel;
    std::uint8_t value;
    Bytes expected;
  };
  // Inputs use registers 4 and 5, outputs 6 and 7, one for each channel. An output level loses its
  // top bit, so 200 arrives as 72, while an input level of 200 arrives whole.
  const Case cases[] = {
      {"output level kept to 7 bits", &CodecControl::setOutputLevel, 0, 200, word(0, 6, 72)},
      {"input level as given", &CodecControl::setInputLevel, 1, 200, word(0, 5, 200)},
      {"muted output sends 0", &CodecControl::setOutputMute, 1, 1, word(0, 7, 0)},
      {"unmuted input sends its level", &CodecControl::setInputMute, 0, 0, word(0, 4, 127)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Sent sent;
    CodecControl codec;
    codec.setSendCallback(Sent::take, &sent);
    ASSERT_TRUE((codec.*c.set)(c.channel, c.value, true));
    ASSERT_EQ(sent.flushes.size(), 1u);
    EXPECT_EQ(sent.flushes[0], c.expected);
    // Setting the same value again with the last argument false succeeds without a new flush.
    EXPECT_TRUE((codec.*c.set)(c.channel, c.value, false)) << "unchanged";
    EXPECT_EQ(sent.flushes.size(), 1u) << "nothing sent for an unchanged value";
    // Only channels 0 and 1 exist; channel 2 is refused even with the last argument true.
    EXPECT_FALSE((codec.*c.set)(2, c.value, true)) << "channel 2";
  }
}

TEST(CodecControl, KeptBytesGoOutInOneFlushAndAFullQueueRefusesAWord) {
  // Built with the keep flag and no callback, so committed bytes wait in the queue instead of
  // being dropped.
  CodecControl codec(true);
  for (std::uint32_t channel = 0; channel < 2; ++channel) {
    ASSERT_TRUE(codec.setOutputLevel(channel, 100, true));
  }
  EXPECT_EQ(codec.queue().mCommitted, 2 * CodecControl::kWordBytes);
  // Starts at 2 for the two output words already committed, then counts each further word until
  // the queue refuses one.
  int words = 2;
  while (codec.setInputLevel(words % 2, static_cast<std::uint8_t>(words), true)) {
    ++words;
  }
  // Only whole words fit: the count is the capacity divided by 35, rounded down, and the refused
  // word leaves no partial bytes behind.
  EXPECT_EQ(words, static_cast<int>(ByteQueue::kCapacity / CodecControl::kWordBytes));
  EXPECT_EQ(codec.queue().mCommitted, words * CodecControl::kWordBytes) << "the committed words stay";
  Sent sent;
  // The callback is set only after the queue is full, so the single flush has to deliver
  // everything kept until then.
  codec.setSendCallback(Sent::take, &sent);
  EXPECT_TRUE(codec.flush());
  ASSERT_EQ(sent.flushes.size(), 1u);
  EXPECT_EQ(sent.flushes[0].size(), words * CodecControl::kWordBytes);
  Bytes first(sent.flushes[0].begin(), sent.flushes[0].begin() + CodecControl::kWordBytes);
  // The bytes leave in the order they were queued, so the output level of channel 0 comes first.
  EXPECT_EQ(first, word(0, 6, 100));
  EXPECT_EQ(codec.queue().mCommitted, 0u);
}

TEST(CodecControl, WithoutCallbackOrKeepFlagAFlushDropsTheBytes) {
  CodecControl codec;
  // The setter reports the failure, and the queue is empty again afterwards, so the word is not
  // sent later.
  EXPECT_FALSE(codec.setOutputLevel(0, 1, true));
  EXPECT_EQ(codec.queue().mCommitted, 0u);
}

}  // namespace

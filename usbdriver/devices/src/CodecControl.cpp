/*
 * Turns the levels and mutes of two input and two output channels into 16-bit register words, and
 * those into bytes that each hold one state of the clock, data and chip select lines. A setter
 * updates its stored value, writeRegister queues the word, and flush passes the committed bytes to
 * the send callback. ByteQueue keeps a word whole: its bytes count only after begin, the pushes
 * and commit.
 */
#include "devices/CodecControl.h"

#include <cstring>

namespace {

constexpr std::uint8_t kIdle = 0xE0;      // clock and chip select high
constexpr std::uint8_t kSelected = 0xC0;  // clock high, chip select low
constexpr std::uint8_t kDataBit = 0x40;
constexpr std::uint8_t kClockBit = 0x80;
constexpr std::uint8_t kSelectMask = 0x1F;
constexpr std::uint8_t kOutputLevelMask = 0x7F;
// The three start bits of a control word: 1, 0, 1.
constexpr std::uint8_t kWordStart = 0x05;

}  // namespace

bool ByteQueue::begin() {
  if (mCommitted >= kCapacity) {
    return false;
  }
  mWritePosition = mCommitted;
  return true;
}

bool ByteQueue::push(std::uint8_t byte) {
  if (mWritePosition >= kCapacity) {
    return false;
  }
  mData[mWritePosition++] = byte;
  return true;
}

void ByteQueue::commit() {
  mCommitted = mWritePosition < kCapacity ? mWritePosition : kCapacity;
  // Parks the write position at the end, so a push without a fresh begin fails instead of adding
  // stray bytes.
  mWritePosition = kCapacity;
}

void ByteQueue::clear() {
  mCommitted = 0;
  mWritePosition = 0;
  std::memset(mData, 0, sizeof mData);
}

CodecControl::~CodecControl() {
  setSendCallback(nullptr, nullptr);
}

void CodecControl::setSendCallback(ByteQueue::SendFn send, void* context) {
  mQueue.mpSend = send;
  mQueue.mpContext = context;
}

bool CodecControl::flush() {
  // A callback with a null context counts as none. The queue is emptied even when the send fails,
  // so no byte is sent twice.
  if (mQueue.mpSend != nullptr && mQueue.mpContext != nullptr) {
    const bool sent = mQueue.mpSend(mQueue.mpContext, mQueue.mData, mQueue.mCommitted);
    mQueue.clear();
    return sent;
  }
  if (mQueue.mKeep == 0) {
    mQueue.clear();
    return false;
  }
  // With mKeep set, the committed bytes stay for a later flush, and the result is false once the
  // queue is full.
  return mQueue.begin();
}

bool CodecControl::writeRegister(std::uint8_t reg, std::uint8_t value) {
  const std::uint8_t s = mSelectBase;
  // Three start bits, five register bits, eight value bits: register 2 with value 0x7F gives
  // 0xA27F.
  const std::uint32_t word =
      (std::uint32_t{kWordStart} << 13) | (static_cast<std::uint32_t>(reg & kSelectMask) << 8) | value;
  bool ok = mQueue.begin() && mQueue.push(s | kIdle) && mQueue.push(s | kSelected);
  for (int bit = 15; ok && bit >= 0; --bit) {
    const std::uint8_t level = ((word >> bit) & 1) != 0 ? static_cast<std::uint8_t>(s | kDataBit) : s;
    // Each bit takes two bytes, data with the clock low and then the same data with the clock
    // high, so a word costs 35 bytes with its framing.
    ok = mQueue.push(level) && mQueue.push(static_cast<std::uint8_t>(level | kClockBit));
  }
  ok = ok && mQueue.push(s | kIdle);
  if (!ok) {
    // The committed words stay; the partial one is dropped by the next begin.
    mQueue.begin();
    return false;
  }
  mQueue.commit();
  return true;
}

bool CodecControl::writeInput(std::uint32_t channel) {
  // A mute sends 0 but leaves the stored level alone, so unmuting restores it. The callers have
  // checked the channel.
  const std::uint8_t value = mInputMute[channel] != 0 ? 0 : mInputLevel[channel];
  return writeRegister(static_cast<std::uint8_t>(kInputLevelRegister + channel), value) && flush();
}

bool CodecControl::writeOutput(std::uint32_t channel) {
  const std::uint8_t value = mOutputMute[channel] != 0 ? 0 : mOutputLevel[channel];
  return writeRegister(static_cast<std::uint8_t>(kOutputLevelRegister + channel), value) && flush();
}

bool CodecControl::setOutputMute(std::uint32_t channel, std::uint8_t mute, bool force) {
  if (channel > 1) {
    return false;
  }
  if (mOutputMute[channel] == mute && !force) {
    return true;
  }
  mOutputMute[channel] = mute;
  return writeOutput(channel);
}

bool CodecControl::setInputMute(std::uint32_t channel, std::uint8_t mute, bool force) {
  if (channel > 1) {
    return false;
  }
  if (mInputMute[channel] == mute && !force) {
    return true;
  }
  mInputMute[channel] = mute;
  return writeInput(channel);
}

bool CodecControl::setOutputLevel(std::uint32_t channel, std::uint8_t level, bool force) {
  if (channel > 1) {
    return false;
  }
  // Masked before the comparison, so 0x85 and 0x05 count as the same level.
  level &= kOutputLevelMask;
  if (mOutputLevel[channel] == level && !force) {
    return true;
  }
  mOutputLevel[channel] = level;
  return writeOutput(channel);
}

bool CodecControl::setInputLevel(std::uint32_t channel, std::uint8_t level, bool force) {
  if (channel > 1) {
    return false;
  }
  if (mInputLevel[channel] == level && !force) {
    return true;
  }
  mInputLevel[channel] = level;
  return writeInput(channel);
}

bool CodecControl::selectPort(std::uint32_t port, bool force) {
  // Five bits are kept, below the three line bits, so port 0x21 selects 1.
  const std::uint8_t base = static_cast<std::uint8_t>(port & kSelectMask);
  if (base == mSelectBase && !force) {
    return true;
  }
  mSelectBase = base;
  if (!mQueue.begin() || !mQueue.push(static_cast<std::uint8_t>(base | kIdle))) {
    return false;
  }
  mQueue.commit();
  return flush();
}

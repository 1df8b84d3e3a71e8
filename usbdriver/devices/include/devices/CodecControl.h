// The Merrow codec's serial line: every control byte sets the line for one step (bits 0-4 the select base, bit 5
// chip select, low while a word is sent, bit 6 data, bit 7 clock). CodecControl keeps the codec's levels, mutes
// and select base and queues the bytes of each 16-bit control word (1, 0, 1, the 5-bit register, the 8-bit value,
// most significant bit first) for one send callback. Pure code; one set-up sequence at a time.
#pragma once

#include <cstdint>

// The queue of line bytes: bytes are pushed after begin and become part of what a flush sends only at commit.
class ByteQueue {
 public:
  static constexpr std::uint32_t kCapacity = 1024;
  using SendFn = bool (*)(void* context, const std::uint8_t* data, std::uint32_t length);

  // False when the committed bytes fill the queue; drops the bytes pushed since the last commit.
  bool begin();
  bool push(std::uint8_t byte);
  // Pushed bytes become committed; nothing more can be pushed before the next begin.
  void commit();
  void clear();

  std::uint32_t mCommitted = 0;
  std::uint8_t mData[kCapacity] = {};
  std::uint32_t mKeep = 0;  // a flush without a callback keeps the committed bytes
  void* mpContext = nullptr;
  SendFn mpSend = nullptr;
  std::uint32_t mWritePosition = 0;
};

class CodecControl {
 public:
  static constexpr std::uint8_t kDefaultLevel = 127;
  static constexpr std::uint8_t kInputLevelRegister = 4;   // + channel
  static constexpr std::uint8_t kOutputLevelRegister = 6;  // + channel
  static constexpr std::uint32_t kWordBytes = 35;

  explicit CodecControl(bool keepBytes = false) { mQueue.mKeep = keepBytes ? 1 : 0; }
  // Removes the send callback.
  virtual ~CodecControl();
  CodecControl(const CodecControl&) = delete;
  CodecControl& operator=(const CodecControl&) = delete;

  // Channel 0 or 1. An unchanged value without force is true at once; otherwise the value is kept, its register
  // word (0 when muted, else the level) queued and flushed. False for another channel or a full queue.
  bool setOutputMute(std::uint32_t channel, std::uint8_t mute, bool force);
  bool setInputMute(std::uint32_t channel, std::uint8_t mute, bool force);
  // The output level is kept to 7 bits, the input level as given.
  bool setOutputLevel(std::uint32_t channel, std::uint8_t level, bool force);
  bool setInputLevel(std::uint32_t channel, std::uint8_t level, bool force);
  // The select base (port AND 31) with one idle byte.
  bool selectPort(std::uint32_t port, bool force);
  void setSendCallback(ByteQueue::SendFn send, void* context);
  // Sends the committed bytes to the callback and empties the queue (the callback's answer); without one, keeps
  // them (the answer of begin) when the keep flag is set, else drops them (false).
  bool flush();

  const ByteQueue& queue() const { return mQueue; }

 private:
  bool writeRegister(std::uint8_t reg, std::uint8_t value);
  bool writeInput(std::uint32_t channel);
  bool writeOutput(std::uint32_t channel);

  ByteQueue mQueue;
  std::uint8_t mOutputMute[2] = {};
  std::uint8_t mInputMute[2] = {};
  std::uint8_t mOutputLevel[2] = {kDefaultLevel, kDefaultLevel};
  std::uint8_t mInputLevel[2] = {kDefaultLevel, kDefaultLevel};
  std::uint8_t mSelectBase = 0;
};

// The bulk streaming side of a bulk platform family model: the device models behind its bulk audio IN and OUT
// endpoints, installed as the hooks of the family's StreamingEndpoints.
//
// - One clock at the rate set here counts frames from the first audio transaction on. The IN endpoint answers
//   each packet with the next 512-byte bit-sliced input block once the clock has counted its frames, and naks
//   before; a transfer thus completes when the host's buffer is full. The OUT endpoint takes whole 512-byte
//   blocks as the clock reaches them (10 frames each) and records their samples and bytes 480 and 481.
// - Loopback: the input blocks carry the received output frames in order, kLoopbackFrames later than the first
//   one arrived, as the device's converters delay them; an input frame whose output frame has not arrived is
//   silence, and that output frame is dropped when it comes, so the timeline holds (frames lost, never
//   silence inserted). Otherwise a ramp per channel.
// - The CPLD byte: vendor IN 0x49 (value 0, index 0, 1 byte) reads it, vendor OUT 0x49 (index 0) writes the
//   request's value; bit 0x20 selects input frame width 16, clear width 32.
// - A planned outcome (stall, no answer) replaces the next IN or OUT transaction.
// The hooks run on the bus thread; every call here may come from any thread.
#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "hardware/EndpointSource.h"
#include "hardware/FamilyModel.h"

namespace hardware {

class BulkStreams {
 public:
  // The loopback's delay from the first output frame to its return, in frames.
  static constexpr ULONG kLoopbackFrames = 40;

  // Null for a family whose audio endpoints are not bulk endpoints.
  static std::shared_ptr<BulkStreams> attach(const FamilyModel& model);

  // 44100 Hz until set; frame width 16 (16 channels, 8 frames a block) or 32 (32 channels, 4 frames).
  void setRate(ULONG rate);
  void setInputWidth(ULONG width);
  void setLoopback(bool on);
  BYTE cpldByte() const;
  void writeCpld(BYTE value);
  void planIn(EndpointOutcome outcome);
  void planOut(EndpointOutcome outcome);

  // What the OUT endpoint received: host words of 16 channels per frame, and bytes 480 and 481 per block.
  std::vector<ULONG> receivedSamples() const;
  std::vector<BYTE> receivedMidiBytes() const;
  std::vector<BYTE> receivedControlBytes() const;
  ULONG64 blocksSent() const;
  ULONG64 blocksReceived() const;

  EndpointResult produce(const EndpointTransaction& transaction, std::span<BYTE> buffer);
  EndpointResult consume(const EndpointTransaction& transaction, std::span<const BYTE> data);

 private:
  // Frames the clock has counted at the transaction, from the first one on.
  ULONG64 framesAt(const EndpointTransaction& transaction);
  // Called under mLock with the host words of one output block.
  void keepEcho(const std::vector<ULONG>& words);

  mutable std::mutex mLock;
  ULONG mRate = 44100;
  ULONG mWidth = 16;

  bool mLoopback = false;
  BYTE mCpld = 0;
  std::optional<ULONG64> mStartMicroframe;
  ULONG64 mSent = 0;
  ULONG64 mReceived = 0;
  std::deque<EndpointOutcome> mInPlans;
  std::deque<EndpointOutcome> mOutPlans;
  std::deque<ULONG> mEcho;
  bool mEchoStarted = false;  // the first output frame arrived
  ULONG64 mEchoOwed = 0;      // input frames sent as silence in place of output frames still to come
  std::vector<ULONG> mSamples;
  std::vector<BYTE> mMidi;
  std::vector<BYTE> mControl;
};

}  // namespace hardware

// The interrupt streaming side of a family model: the device models behind its interrupt audio IN and OUT
// endpoints, installed as the hooks of the family's StreamingEndpoints, in one of three packet forms:
// - bit-sliced: IN packets of whole 512-byte input blocks (two in a 1024-byte packet) at frame width 16 or 32;
//   OUT packets of 512 bytes (one output block, 10 frames) or of 964 bytes (the interrupt form, 20 frames with
//   the side bytes at 432, 433, 914 and 915);
// - class-style: interleaved 32-bit little-endian samples, whole frames filling each packet;
// - headered (Spanholt second generation): packets of the endpoint's size; byte 0 the frames n, bytes 4 to
//   4 + 4n - 1 one private word per frame, the samples (32-bit big-endian) from byte 32 on. OUT bytes 2 and 3
//   carry the host's running frame counter, big-endian.
// One clock at the rate set here counts frames from the first audio transaction on; at most one IN packet
// leaves per microframe, only once the clock has counted its frames (a NAK before), and the OUT endpoint
// takes packets as the clock reaches their frames. The channels of a headered or class-style packet follow
// from the active endpoint's size.
// - Loopback: the IN packets carry the received OUT frames in order (silence while none wait); otherwise a ramp
//   per channel. A family whose OUT is isochronous loops back the frames its IsoStreams take (loopBackFrom).
// - Plans replace the next IN or OUT transaction (stall, no answer); an IN packet can be made short, or a
//   headered one claim a frame count of its own choosing.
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
#include "hardware/IsoStreams.h"

namespace hardware {

enum class InterruptPacketForm { bitSliced, classStyle, headered };

// A bulk platform device whose audio endpoints are interrupt endpoints: OUT of 964-byte packets (the
// interrupt form) and IN of 1024-byte packets, one per microframe, with the bulk platform's other pipes.
FamilyModel interruptBulkPlatformModel();

class InterruptStreams {
 public:
  // Installs the models on the family's audio IN and OUT endpoints that are interrupt endpoints (either may be
  // missing), replacing their hooks; null when it has neither. Attach after IsoStreams on a family with both. The streams hold the family's device weakly.
  static std::shared_ptr<InterruptStreams> attach(const FamilyModel& model, InterruptPacketForm form);

  explicit InterruptStreams(const FamilyModel& model, InterruptPacketForm form);

  // 48000 Hz until set; frame width 16 until set (bit-sliced input).
  void setRate(ULONG rate);
  void setInputWidth(ULONG width);
  void setLoopback(bool on);
  // Loopback on, the IN packets carrying the frames that output's audio OUT endpoint takes, handed over live as
  // each packet arrives (the isochronous streams' lock is held while this model's is taken, never the reverse).
  static void loopBackFrom(IsoStreams& output, const std::shared_ptr<InterruptStreams>& input);
  // Channels of a class-style frame, 2 until set.
  void setClassChannels(ULONG channels);
  void planIn(EndpointOutcome outcome);
  void planOut(EndpointOutcome outcome);
  // The next count IN packets end after bytes bytes (a short transfer).
  void planShortIn(ULONG bytes, ULONG count = 1);
  // The next count headered IN packets say frames in byte 0, whatever they hold.
  void planHeaderedCount(UCHAR frames, ULONG count = 1);

  // What the OUT endpoint received: host words of every frame in order (16 channels for bit-sliced packets).
  std::vector<ULONG> receivedSamples() const;
  // Headered OUT packets: byte 0 and bytes 2..3 of each.
  std::vector<UCHAR> receivedCounts() const;
  std::vector<USHORT> receivedCounters() const;
  // Interrupt-form OUT packets: bytes 432, 433, 914 and 915 of each.
  std::vector<BYTE> receivedSideBytes() const;
  ULONG64 packetsSent() const;
  ULONG64 packetsReceived() const;

  EndpointResult produce(const EndpointTransaction& transaction, std::span<BYTE> buffer);
  EndpointResult consume(const EndpointTransaction& transaction, std::span<const BYTE> data);

 private:
  ULONG64 microframeOf(const EndpointTransaction& transaction);
  ULONG64 framesAt(ULONG64 microframe) const;
  // The active packet size of the endpoint at address (0 when none is active).
  ULONG packetBytes(UCHAR address) const;
  ULONG channelsOf(ULONG bytes) const;
  // The next frame's host words: the echo or the ramp.
  void nextFrame(std::vector<ULONG>& words, ULONG channels);
  SIZE_T produceBitSliced(std::span<BYTE> buffer, ULONG64 due);
  SIZE_T produceHeadered(std::span<BYTE> buffer, ULONG64 due, ULONG64 microframe);
  SIZE_T produceClassStyle(std::span<BYTE> buffer, ULONG64 due);
  void keep(std::span<const ULONG> words, ULONG channels);
  // Lock held: frames for the loopback's IN packets.
  void echo(std::span<const ULONG> words, ULONG channels);
  SIZE_T takePacket(std::span<const BYTE> packet);

  const InterruptPacketForm mForm;
  const std::weak_ptr<UsbDeviceModel> mDevice;
  const UCHAR mInAddress;
  const UCHAR mOutAddress;

  mutable std::mutex mLock;
  ULONG mRate = 48000;
  ULONG mWidth = 16;
  ULONG mClassChannels = 2;
  bool mLoopback = false;
  std::optional<ULONG64> mStartMicroframe;
  std::optional<ULONG64> mLastInMicroframe;
  ULONG64 mFramesSent = 0;
  ULONG64 mFramesReceived = 0;
  ULONG64 mPacketsSent = 0;
  ULONG64 mPacketsReceived = 0;
  ULONG mPrivateWord = 0;
  std::deque<EndpointOutcome> mInPlans;
  std::deque<EndpointOutcome> mOutPlans;
  std::deque<ULONG> mShortIn;
  std::deque<UCHAR> mHeaderedCounts;
  std::deque<ULONG> mEcho;
  ULONG mEchoChannels = 0;
  std::vector<ULONG> mSamples;
  std::vector<UCHAR> mCounts;
  std::vector<USHORT> mCounters;
  std::vector<BYTE> mSideBytes;
};

}  // namespace hardware

/*
 * Plays the device side of audio streams over interrupt endpoints, paced by the microframe each
 * transaction carries. attach() hooks produce() and consume() onto the endpoints; both turn the
 * time since the first clocked transaction into a count of due frames. IN packets are built from a
 * ramp or from looped back words, OUT data is cut into packets, decoded and kept for the received
 * getters. Planned outcomes are used up before any streaming is done. mLock guards the shared
 * state, and the private helpers that touch it expect the caller to hold it.
 */
#include "hardware/InterruptStreams.h"

#include <algorithm>
#include <array>

#include "hardware/BitSlicedBlocks.h"
#include "hardware/ConfigurationLayout.h"
#include "usbspec/UsbDescriptors.h"

namespace hardware {

namespace {

constexpr ULONG kMicroframesPerFrame = 8;
constexpr ULONG kHeaderBytes = 32;
constexpr ULONG kPrivateOffset = 4;
constexpr ULONG kHeaderedFrameBytesPerChannel = 28;  // 7 frames of 4 bytes
constexpr ULONG kSampleBytes = 4;
constexpr ULONG kInterruptFormBytes = 964;
constexpr ULONG kInterruptFormFrames = 20;
// Frames take 48 bytes each, so 9 frames end at 432 and, after two side bytes, 10 more end at 914.
// In total 20 * 48 + 4 = 964.
constexpr ULONG kSideByteOffsets[] = {432, 433, 914, 915};
constexpr ULONG kBitSlicedOutChannels = 16;
constexpr std::size_t kEchoFrames = 1 << 16;

ULONG rampWord(ULONG64 frame, ULONG channel, ULONG channels) {
  // Consecutive samples count up by one in the upper 24 bits, wrapping there, with the low byte
  // zero. Frame 1, channel 2 of 16 gives 16 + 2 + 1 = 19, sent as 0x1300.
  return static_cast<ULONG>(((frame * channels + channel + 1) & 0xFFFFFF) << 8);
}

void putWord(BYTE* at, ULONG word) {
  for (ULONG i = 0; i < 4; ++i) {
    at[i] = static_cast<BYTE>(word >> (8 * i));
  }
}

ULONG getWord(const BYTE* at) {
  return ULONG{at[0]} | ULONG{at[1]} << 8 | ULONG{at[2]} << 16 | ULONG{at[3]} << 24;
}

// The headered packets carry their samples big-endian.
void putBigEndian(BYTE* at, ULONG word) {
  for (ULONG i = 0; i < 4; ++i) {
    at[i] = static_cast<BYTE>(word >> (24 - 8 * i));
  }
}

ULONG getBigEndian(const BYTE* at) {
  return ULONG{at[0]} << 24 | ULONG{at[1]} << 16 | ULONG{at[2]} << 8 | ULONG{at[3]};
}

// Where frame f of a 964-byte interrupt-form packet starts: the side bytes at 432 and 914 push the later frames.
ULONG interruptFormOffset(ULONG frame) {
  // Frame 8 starts at 384, frame 9 at 434, frame 18 at 866 and frame 19 at 916.
  return 48 * frame + (frame < 9 ? 0 : frame < 19 ? 2 : 4);
}

// The role's endpoint is an interrupt endpoint in some alternate setting of its interface.
bool hasEndpoint(const FamilyModel& model, const EndpointRole* role) {
  if (role == nullptr || model.endpoint(role->address) == nullptr) {
    return false;
  }
  const ConfigurationLayout* layout = model.device->configurationLayout(role->configurationValue);
  if (layout == nullptr) {
    return false;
  }
  for (const InterfaceLayout& interface : layout->interfaces()) {
    for (const USB_ENDPOINT_DESCRIPTOR& endpoint : interface.endpoints) {
      // The type must match as well as the address, so a role served by a bulk endpoint is not
      // hooked.
      if (endpoint.bEndpointAddress == role->address &&
          (endpoint.bmAttributes & USB_ENDPOINT_TYPE_MASK) == USB_ENDPOINT_TYPE_INTERRUPT) {
        return true;
      }
    }
  }
  return false;
}

}  // namespace

// Returns null when neither audio role has an interrupt endpoint. Otherwise the caller must keep
// the returned pointer, because the endpoint callbacks hold only weak references. Once it is
// released, IN transactions are nak'd and OUT data is accepted and dropped.
std::shared_ptr<InterruptStreams> InterruptStreams::attach(const FamilyModel& model, InterruptPacketForm form) {
  const bool in = hasEndpoint(model, model.role(EndpointUse::audioIn));
  const bool out = hasEndpoint(model, model.role(EndpointUse::audioOut));
  if (!in && !out) {
    return nullptr;
  }
  auto streams = std::make_shared<InterruptStreams>(model, form);
  std::weak_ptr<InterruptStreams> weak = streams;
  if (in) {
    model.endpoint(model.role(EndpointUse::audioIn)->address)
        ->setProducer([weak](const EndpointTransaction& transaction, std::span<BYTE> buffer) {
          const auto held = weak.lock();
          return held ? held->produce(transaction, buffer) : EndpointResult::nak();
        });
  }
  if (out) {
    model.endpoint(model.role(EndpointUse::audioOut)->address)
        ->setConsumer([weak](const EndpointTransaction& transaction, std::span<const BYTE> data) {
          const auto held = weak.lock();
          return held ? held->consume(transaction, data) : EndpointResult::done(data.size());
        });
  }
  return streams;
}

InterruptStreams::InterruptStreams(const FamilyModel& model, InterruptPacketForm form)
    : mForm(form),
      mDevice(model.device),
      mInAddress(model.role(EndpointUse::audioIn) != nullptr ? model.role(EndpointUse::audioIn)->address : 0),
      mOutAddress(model.role(EndpointUse::audioOut) != nullptr ? model.role(EndpointUse::audioOut)->address : 0) {}

// framesAt() applies the current rate to the whole time since the start, so a change midstream
// moves the due count at once: after 8000 microframes, going from 48000 to 96000 raises it from
// 48000 to 96000 frames.
void InterruptStreams::setRate(ULONG rate) {
  std::lock_guard lock(mLock);
  mRate = rate;
}

void InterruptStreams::setInputWidth(ULONG width) {
  std::lock_guard lock(mLock);
  // Any width other than 32 selects 16.
  mWidth = width == 32 ? 32 : 16;
}

void InterruptStreams::setLoopback(bool on) {
  std::lock_guard lock(mLock);
  mLoopback = on;
}

// Feeds the output's words into the input's echo queue without recording them as received samples.
// The weak pointer keeps the tap from prolonging the input's life.
void InterruptStreams::loopBackFrom(IsoStreams& output, const std::shared_ptr<InterruptStreams>& input) {
  input->setLoopback(true);
  output.setOutputTap([weak = std::weak_ptr<InterruptStreams>(input)](std::span<const ULONG> words, ULONG channels) {
    if (const std::shared_ptr<InterruptStreams> held = weak.lock()) {
      // echo() does not lock for itself. This guard is released before held, so the mutex outlives
      // it.
      std::lock_guard lock(held->mLock);
      held->echo(words, channels);
    }
  });
}

void InterruptStreams::setClassChannels(ULONG channels) {
  std::lock_guard lock(mLock);
  // The lower bound of 1 keeps the class-style frame size, which is used as a divisor, from being
  // zero.
  mClassChannels = std::clamp<ULONG>(channels, 1, 32);
}

// Each planned outcome answers one IN transaction, in order, with no bytes. It returns before the
// clock is read, so it neither starts the clock nor uses a microframe.
void InterruptStreams::planIn(EndpointOutcome outcome) {
  std::lock_guard lock(mLock);
  mInPlans.push_back(outcome);
}

void InterruptStreams::planOut(EndpointOutcome outcome) {
  std::lock_guard lock(mLock);
  mOutPlans.push_back(outcome);
}

// Only packets that were really built use up an entry; a nak leaves the queue as it is.
void InterruptStreams::planShortIn(ULONG bytes, ULONG count) {
  std::lock_guard lock(mLock);
  mShortIn.insert(mShortIn.end(), count, bytes);
}

void InterruptStreams::planHeaderedCount(UCHAR frames, ULONG count) {
  std::lock_guard lock(mLock);
  mHeaderedCounts.insert(mHeaderedCounts.end(), count, frames);
}

std::vector<ULONG> InterruptStreams::receivedSamples() const {
  std::lock_guard lock(mLock);
  return mSamples;
}

// Holds the count byte as the host sent it, even where fewer frames fitted in the packet.
std::vector<UCHAR> InterruptStreams::receivedCounts() const {
  std::lock_guard lock(mLock);
  return mCounts;
}

std::vector<USHORT> InterruptStreams::receivedCounters() const {
  std::lock_guard lock(mLock);
  return mCounters;
}

std::vector<BYTE> InterruptStreams::receivedSideBytes() const {
  std::lock_guard lock(mLock);
  return mSideBytes;
}

ULONG64 InterruptStreams::packetsSent() const {
  std::lock_guard lock(mLock);
  return mPacketsSent;
}

ULONG64 InterruptStreams::packetsReceived() const {
  std::lock_guard lock(mLock);
  return mPacketsReceived;
}

ULONG64 InterruptStreams::microframeOf(const EndpointTransaction& transaction) {
  const ULONG64 microframe = ULONG64{transaction.frame} * kMicroframesPerFrame + transaction.microframe;
  // The first transaction in either direction fixes the common origin. If that is frame 10,
  // microframe 3, the origin is 83, and frame 11, microframe 3 gives 8. Earlier times count as 0.
  if (!mStartMicroframe) {
    mStartMicroframe = microframe;
  }
  return microframe >= *mStartMicroframe ? microframe - *mStartMicroframe : 0;
}

ULONG64 InterruptStreams::framesAt(ULONG64 microframe) const {
  // Multiplying the full elapsed time before dividing keeps rounding from piling up: at 44100,
  // microframe 1 gives 5 frames, 8 give 44 and 80 give exactly 441.
  return microframe * mRate / (kMicroframesPerFrame * 1000);
}

ULONG InterruptStreams::packetBytes(UCHAR address) const {
  const auto device = mDevice.lock();
  const std::optional<USB_ENDPOINT_DESCRIPTOR> endpoint = device ? device->activeEndpoint(address) : std::nullopt;
  // The low 11 bits are the packet size; the bits above them encode extra transactions per
  // microframe. Zero means that the device is gone or the endpoint is not active.
  return endpoint ? endpoint->wMaxPacketSize & 0x7FF : 0;
}

ULONG InterruptStreams::channelsOf(ULONG bytes) const {
  if (mForm == InterruptPacketForm::classStyle) {
    return mClassChannels;
  }
  if (mForm == InterruptPacketForm::bitSliced) {
    return kBitSlicedOutChannels;
  }
  // A headered packet is sized for 7 frames, so its length tells the channel count: 256 bytes give
  // (256 - 32) / 28 = 8. A bare header gives 0.
  return bytes > kHeaderBytes ? (bytes - kHeaderBytes) / kHeaderedFrameBytesPerChannel : 0;
}

// Counts a frame as sent even when it is silence because the echo queue holds less than a whole
// frame.
void InterruptStreams::nextFrame(std::vector<ULONG>& words, ULONG channels) {
  words.assign(channels, 0);
  if (!mLoopback) {
    for (ULONG c = 0; c < channels; ++c) {
      words[c] = rampWord(mFramesSent, c, channels);
    }
  } else if (mEchoChannels != 0 && mEcho.size() >= mEchoChannels) {
    for (ULONG c = 0; c < mEchoChannels; ++c) {
      if (c < channels) {
        words[c] = mEcho.front();
      }
      // Words beyond the input's channels are popped too, so the queue stays aligned to frames.
      mEcho.pop_front();
    }
  }
  ++mFramesSent;
}

EndpointResult InterruptStreams::produce(const EndpointTransaction& transaction, std::span<BYTE> buffer) {
  std::lock_guard lock(mLock);
  if (!mInPlans.empty()) {
    const EndpointResult result{mInPlans.front(), 0};
    mInPlans.pop_front();
    return result;
  }
  const ULONG64 microframe = microframeOf(transaction);
  // One packet per microframe: the packets of this poll take the microframes since the last one.
  const ULONG64 slot = mLastInMicroframe ? std::max(*mLastInMicroframe + 1, microframe) : microframe;
  // Packets may run at most 7 microframes ahead of the poll. At microframe 8, slots 8 to 15 can be
  // filled and the next request is nak'd. A late poll skips the missed slots.
  if (slot > microframe + kMicroframesPerFrame - 1) {
    return EndpointResult::nak();
  }
  const ULONG64 due = framesAt(slot + 1);
  SIZE_T bytes = 0;
  switch (mForm) {
    case InterruptPacketForm::bitSliced:
      bytes = produceBitSliced(buffer, due);
      break;
    case InterruptPacketForm::headered:
      bytes = produceHeadered(buffer, due, slot);
      break;
    case InterruptPacketForm::classStyle:
      bytes = produceClassStyle(buffer, due);
      break;
  }
  if (bytes == 0) {
    return EndpointResult::nak();
  }
  // The slot is taken only once a packet exists, so a nak'd one is tried again.
  mLastInMicroframe = slot;
  ++mPacketsSent;
  if (!mShortIn.empty()) {
    // Shortening comes after the packet is built, so the frames cut off still count as sent.
    bytes = std::min<SIZE_T>(bytes, mShortIn.front());
    mShortIn.pop_front();
  }
  return EndpointResult::done(bytes);
}

SIZE_T InterruptStreams::produceBitSliced(std::span<BYTE> buffer, ULONG64 due) {
  const ULONG frames = bitslice::inputFrames(mWidth);
  const ULONG channels = bitslice::inputChannels(mWidth);
  const SIZE_T blocks = buffer.size() / bitslice::kBlockBytes;
  // All whole blocks of the buffer are filled or none are: the packet waits until every frame in
  // it is due.
  if (blocks == 0 || mFramesSent + blocks * frames > due) {
    return 0;
  }
  std::vector<ULONG> words(std::size_t{frames} * channels);
  std::vector<ULONG> frame;
  for (SIZE_T block = 0; block < blocks; ++block) {
    for (ULONG f = 0; f < frames; ++f) {
      nextFrame(frame, channels);
      std::copy(frame.begin(), frame.end(), words.begin() + std::size_t{f} * channels);
    }
    bitslice::encodeInputBlock(mWidth, words,
                               std::span<BYTE, bitslice::kBlockBytes>(buffer.data() + block * bitslice::kBlockBytes,
                                                                      bitslice::kBlockBytes));
  }
  return blocks * bitslice::kBlockBytes;
}

SIZE_T InterruptStreams::produceHeadered(std::span<BYTE> buffer, ULONG64 due, ULONG64 microframe) {
  const ULONG channels = channelsOf(static_cast<ULONG>(buffer.size()));
  if (channels == 0) {
    return 0;
  }
  // The count is what falls due within this one microframe. At 44100, slot 0 carries 5 frames and
  // slot 1 carries 11 - 5 = 6. A packet without frames is still sent at full size.
  const auto frames = static_cast<ULONG>(due - std::min(due, framesAt(microframe)));
  std::fill(buffer.begin(), buffer.end(), BYTE{0});
  std::vector<ULONG> frame;
  for (ULONG f = 0; f < frames; ++f) {
    nextFrame(frame, channels);
    // The private words are little-endian, unlike the samples, and run on from packet to packet.
    putWord(&buffer[kPrivateOffset + 4 * f], ++mPrivateWord);
    for (ULONG c = 0; c < channels; ++c) {
      putBigEndian(&buffer[kHeaderBytes + (std::size_t{f} * channels + c) * kSampleBytes], frame[c]);
    }
  }
  buffer[0] = static_cast<BYTE>(frames);
  if (!mHeaderedCounts.empty()) {
    // Replaces only the announced count; the samples already written stay.
    buffer[0] = mHeaderedCounts.front();
    mHeaderedCounts.pop_front();
  }
  return buffer.size();
}

SIZE_T InterruptStreams::produceClassStyle(std::span<BYTE> buffer, ULONG64 due) {
  const ULONG channels = mClassChannels;
  const SIZE_T frames = buffer.size() / (std::size_t{channels} * kSampleBytes);
  // With 1024 bytes and 2 channels a packet needs 128 frames. At 48000, 6 fall due per microframe,
  // so the first one goes out in slot 21, when 132 are due.
  if (frames == 0 || mFramesSent + frames > due) {
    return 0;
  }
  std::vector<ULONG> frame;
  for (SIZE_T f = 0; f < frames; ++f) {
    nextFrame(frame, channels);
    for (ULONG c = 0; c < channels; ++c) {
      putWord(&buffer[(f * channels + c) * kSampleBytes], frame[c]);
    }
  }
  return frames * channels * kSampleBytes;
}

void InterruptStreams::keep(std::span<const ULONG> words, ULONG channels) {
  mSamples.insert(mSamples.end(), words.begin(), words.end());
  echo(words, channels);
}

void InterruptStreams::echo(std::span<const ULONG> words, ULONG channels) {
  if (!mLoopback || channels == 0) {
    return;
  }
  // Words queued at another channel count cannot be split into the new frames, so they are
  // dropped.
  if (mEchoChannels != channels) {
    mEcho.clear();
    mEchoChannels = channels;
  }
  mEcho.insert(mEcho.end(), words.begin(), words.end());
  // The oldest words go first, which bounds the queue at 65536 frames.
  while (mEcho.size() > kEchoFrames * channels) {
    mEcho.pop_front();
  }
}

EndpointResult InterruptStreams::consume(const EndpointTransaction& transaction, std::span<const BYTE> data) {
  // Read before mLock is taken, so the device is not called with it held.
  const ULONG packet = packetBytes(mOutAddress);
  std::lock_guard lock(mLock);
  if (!mOutPlans.empty()) {
    const EndpointResult result{mOutPlans.front(), 0};
    mOutPlans.pop_front();
    return result;
  }
  if (packet == 0) {
    return EndpointResult::nak();
  }
  // The host may run 8 microframes ahead, which is 48 frames at 48000 for the first transaction.
  // The limit is checked before each packet, so the last may pass it: 20-frame packets are taken
  // at 0, 20 and 40, ending at 60.
  const ULONG64 due = framesAt(microframeOf(transaction) + kMicroframesPerFrame);
  SIZE_T taken = 0;
  while (mFramesReceived < due && taken < data.size()) {
    const SIZE_T bytes = takePacket(data.subspan(taken, std::min<SIZE_T>(packet, data.size() - taken)));
    if (bytes == 0) {
      break;
    }
    taken += bytes;
    ++mPacketsReceived;
  }
  return EndpointResult::done(taken);
}

// Decodes one packet and returns its full size, including trailing bytes that fill no frame. Zero
// means it was too short for the form, which ends the caller's loop with that data untaken.
SIZE_T InterruptStreams::takePacket(std::span<const BYTE> packet) {
  std::vector<ULONG> words;
  ULONG channels = channelsOf(static_cast<ULONG>(packet.size()));
  switch (mForm) {
    case InterruptPacketForm::bitSliced: {
      if (packet.size() >= kInterruptFormBytes) {
        std::array<BYTE, bitslice::kOutputFrames * bitslice::kOutputFrameBytes> half{};
        for (ULONG part = 0; part < 2; ++part) {
          for (ULONG f = 0; f < bitslice::kOutputFrames; ++f) {
            // Gathers the frames without the side bytes between them, because the decoder takes
            // each half as one contiguous run.
            const ULONG at = interruptFormOffset(part * bitslice::kOutputFrames + f);
            std::copy_n(packet.begin() + at, bitslice::kOutputFrameBytes, half.begin() + f * bitslice::kOutputFrameBytes);
          }
          const std::vector<ULONG> decoded = bitslice::decodeOutputBlock(half);
          words.insert(words.end(), decoded.begin(), decoded.end());
        }
        for (const ULONG at : kSideByteOffsets) {
          mSideBytes.push_back(packet[at]);
        }
        mFramesReceived += kInterruptFormFrames;
      } else if (packet.size() >= bitslice::kBlockBytes) {
        words = bitslice::decodeOutputBlock(packet.first(bitslice::kBlockBytes));
        mFramesReceived += bitslice::kOutputFrames;
      } else {
        return 0;
      }
      break;
    }
    case InterruptPacketForm::headered: {
      if (packet.size() <= kHeaderBytes || channels == 0) {
        return 0;
      }
      // The host's count is capped by what the packet holds: 256 bytes with 8 channels have room
      // for 224 / 32 = 7 frames, so a count of 9 reads 7.
      const ULONG frames = std::min<ULONG>(packet[0], static_cast<ULONG>((packet.size() - kHeaderBytes) /
                                                                          (std::size_t{channels} * kSampleBytes)));
      for (ULONG i = 0; i < frames * channels; ++i) {
        words.push_back(getBigEndian(&packet[kHeaderBytes + std::size_t{i} * kSampleBytes]));
      }
      mCounts.push_back(packet[0]);
      // The counter is big-endian: bytes 0x12 0x34 give 0x1234.
      mCounters.push_back(static_cast<USHORT>(packet[2] << 8 | packet[3]));
      mFramesReceived += frames;
      break;
    }
    case InterruptPacketForm::classStyle: {
      const SIZE_T frames = packet.size() / (std::size_t{channels} * kSampleBytes);
      if (frames == 0) {
        return 0;
      }
      for (SIZE_T i = 0; i < frames * channels; ++i) {
        words.push_back(getWord(&packet[i * kSampleBytes]));
      }
      mFramesReceived += frames;
      break;
    }
  }
  keep(words, channels);
  return packet.size();
}

}  // namespace hardware

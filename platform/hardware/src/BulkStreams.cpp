/*
 * Plays the device side of the bulk audio streams, sending IN blocks and taking OUT blocks no
 * faster than the sample rate allows. The bus time of each transaction gives the number of frames
 * due, which produce and consume compare with the blocks already moved. IN blocks carry a counting
 * ramp or, in loopback, the output that consume passed to keepEcho. Planned outcomes go first in
 * both directions, and mLock guards the state shared by the hooks and the test's calls.
 */
#include "hardware/BulkStreams.h"

#include <algorithm>

#include "hardware/BitSlicedBlocks.h"
#include "hardware/ControlRequest.h"
#include "usbspec/UsbDescriptors.h"

namespace hardware {

namespace {

constexpr ULONG kOutputChannels = 16;
constexpr ULONG kMidiByte = 480;
constexpr ULONG kControlByte = 481;
// The echo keeps at most this many frames; older ones are dropped.
constexpr std::size_t kEchoFrames = 1 << 16;
constexpr UCHAR kCpldRequest = 0x49;
constexpr UCHAR kVendorIn = USB_MAKE_REQUEST_TYPE(BMREQUEST_DEVICE_TO_HOST, BMREQUEST_VENDOR, BMREQUEST_TO_DEVICE);
constexpr UCHAR kVendorOut = USB_MAKE_REQUEST_TYPE(BMREQUEST_HOST_TO_DEVICE, BMREQUEST_VENDOR, BMREQUEST_TO_DEVICE);
constexpr BYTE kCpldWidth16 = 0x20;

// A 24-bit counter over consecutive samples, shifted into the upper bits, so a lost or repeated
// block shows as a jump. With 16 channels, frame 2, channel 3 is 35, or 0x2300 after the shift;
// the counter wraps after 0xFFFFFF.
ULONG rampWord(ULONG64 frame, ULONG channel, ULONG channels) {
  return static_cast<ULONG>(((frame * channels + channel) & 0xFFFFFF) << 8);
}

}  // namespace

std::shared_ptr<BulkStreams> BulkStreams::attach(const FamilyModel& model) {
  const EndpointRole* in = model.role(EndpointUse::audioIn);
  const EndpointRole* out = model.role(EndpointUse::audioOut);
  // The bulk platform is the one family whose audio endpoints are bulk endpoints.
  if (model.key != FamilyKey::bulkPlatform || in == nullptr || out == nullptr ||
      model.endpoint(in->address) == nullptr || model.endpoint(out->address) == nullptr) {
    return nullptr;
  }
  auto streams = std::make_shared<BulkStreams>();
  // The hooks hold weak pointers, so the caller must keep the returned object for as long as it
  // should stream. After it is gone, IN transactions nak and OUT data is accepted and dropped.
  std::weak_ptr<BulkStreams> weak = streams;
  model.endpoint(in->address)->setProducer([weak](const EndpointTransaction& transaction, std::span<BYTE> buffer) {
    const auto held = weak.lock();
    return held ? held->produce(transaction, buffer) : EndpointResult::nak();
  });
  model.endpoint(out->address)->setConsumer([weak](const EndpointTransaction& transaction, std::span<const BYTE> data) {
    const auto held = weak.lock();
    return held ? held->consume(transaction, data) : EndpointResult::done(data.size());
  });
  model.device->onControl({kVendorIn, kCpldRequest, 0, 0}, [weak](const ControlRequest& call) {
    const auto held = weak.lock();
    if (!held || call.setup.wLength == 0) {
      return ControlAnswer::stall();
    }
    return ControlAnswer::bytes({held->cpldByte()});
  });
  // The new byte travels in the low half of wValue, so the filter leaves the value open; the read
  // above accepts 0 alone.
  model.device->onControl({kVendorOut, kCpldRequest, std::nullopt, 0}, [weak](const ControlRequest& call) {
    if (const auto held = weak.lock()) {
      held->writeCpld(static_cast<BYTE>(call.setup.wValue & 0xFF));
    }
    return ControlAnswer::ack();
  });
  return streams;
}

void BulkStreams::setRate(ULONG rate) {
  std::lock_guard lock(mLock);
  mRate = rate;
}

void BulkStreams::setInputWidth(ULONG width) {
  std::lock_guard lock(mLock);
  mWidth = width == 32 ? 32 : 16;
}

BYTE BulkStreams::cpldByte() const {
  std::lock_guard lock(mLock);
  return mCpld;
}

void BulkStreams::writeCpld(BYTE value) {
  std::lock_guard lock(mLock);
  mCpld = value;
  // Bit 0x20 set selects 16 and clear selects 32, so writing 0x00 switches the input to the wide
  // format.
  mWidth = (value & kCpldWidth16) != 0 ? 16 : 32;
}

// Appends one decoded OUT block to the echo queue; the caller holds mLock. The first block is
// preceded by kLoopbackFrames of silence, which sets the loopback delay. Additions and removals
// are whole frames of 16 words, so the front of the queue is channel 0.
void BulkStreams::keepEcho(const std::vector<ULONG>& words) {
  if (!mEchoStarted) {
    mEchoStarted = true;
    mEcho.assign(std::size_t{kLoopbackFrames} * kOutputChannels, 0);
  }
  mEcho.insert(mEcho.end(), words.begin(), words.end());
  // Each owed frame was already sent as silence when the queue ran dry. Dropping as many late
  // frames keeps the delay from growing: with 3 owed, the 3 oldest go.
  for (; mEchoOwed != 0 && mEcho.size() >= kOutputChannels; --mEchoOwed) {
    mEcho.erase(mEcho.begin(), mEcho.begin() + kOutputChannels);
  }
  while (mEcho.size() > kEchoFrames * kOutputChannels) {
    mEcho.erase(mEcho.begin(), mEcho.begin() + kOutputChannels);
  }
}

void BulkStreams::setLoopback(bool on) {
  std::lock_guard lock(mLock);
  mLoopback = on;
}

void BulkStreams::planIn(EndpointOutcome outcome) {
  std::lock_guard lock(mLock);
  mInPlans.push_back(outcome);
}

void BulkStreams::planOut(EndpointOutcome outcome) {
  std::lock_guard lock(mLock);
  mOutPlans.push_back(outcome);
}

std::vector<ULONG> BulkStreams::receivedSamples() const {
  std::lock_guard lock(mLock);
  return mSamples;
}

std::vector<BYTE> BulkStreams::receivedMidiBytes() const {
  std::lock_guard lock(mLock);
  return mMidi;
}

std::vector<BYTE> BulkStreams::receivedControlBytes() const {
  std::lock_guard lock(mLock);
  return mControl;
}

ULONG64 BulkStreams::blocksSent() const {
  std::lock_guard lock(mLock);
  return mSent;
}

ULONG64 BulkStreams::blocksReceived() const {
  std::lock_guard lock(mLock);
  return mReceived;
}

// Frames elapsed since the first call from either direction, which fixes the common start. There
// are 8000 microframes in a second, so 16 of them at 48000 Hz give 96 frames. A time before the
// start counts as 0 instead of wrapping. The caller holds mLock.
ULONG64 BulkStreams::framesAt(const EndpointTransaction& transaction) {
  const ULONG64 microframe = ULONG64{transaction.frame} * 8 + transaction.microframe;
  if (!mStartMicroframe) {
    mStartMicroframe = microframe;
  }
  const ULONG64 elapsed = microframe >= *mStartMicroframe ? microframe - *mStartMicroframe : 0;
  return elapsed * mRate / 8000;
}

EndpointResult BulkStreams::produce(const EndpointTransaction& transaction, std::span<BYTE> buffer) {
  std::lock_guard lock(mLock);
  if (!mInPlans.empty()) {
    // A plan uses up one transaction and moves no data, so the block counters stand still and the
    // stream resumes with the same block.
    const EndpointResult result{mInPlans.front(), 0};
    mInPlans.pop_front();
    return result;
  }
  const ULONG frames = bitslice::inputFrames(mWidth);
  const ULONG channels = bitslice::inputChannels(mWidth);
  // A block goes out when its last frame has elapsed, hence mSent + 1; until then the host gets a
  // nak and tries again.
  if (buffer.size() < bitslice::kBlockBytes || (mSent + 1) * frames > framesAt(transaction)) {
    return EndpointResult::nak();
  }
  std::vector<ULONG> words(std::size_t{frames} * channels, 0);
  for (ULONG f = 0; f < frames; ++f) {
    if (!mLoopback) {
      for (ULONG c = 0; c < channels; ++c) {
        words[f * channels + c] = rampWord(mSent * frames + f, c, channels);
      }
    } else if (mEcho.size() >= kOutputChannels) {
      // The pop takes a whole 16-channel output frame to keep the queue aligned. Input channels
      // past the sixteenth stay silent.
      for (ULONG c = 0; c < kOutputChannels; ++c) {
        words[f * channels + c] = c < channels ? mEcho.front() : 0;
        mEcho.pop_front();
      }
    } else if (mEchoStarted) {
      // Silence counts as owed after the first OUT block has come in; before that there is no
      // delay to preserve.
      ++mEchoOwed;
    }
  }
  bitslice::encodeInputBlock(mWidth, words, buffer.first<bitslice::kBlockBytes>());
  ++mSent;
  return EndpointResult::done(bitslice::kBlockBytes);
}

EndpointResult BulkStreams::consume(const EndpointTransaction& transaction, std::span<const BYTE> data) {
  std::lock_guard lock(mLock);
  if (!mOutPlans.empty()) {
    const EndpointResult result{mOutPlans.front(), 0};
    mOutPlans.pop_front();
    return result;
  }
  const ULONG64 due = framesAt(transaction) / bitslice::kOutputFrames;
  SIZE_T taken = 0;
  // Takes whole blocks up to the number due. The result reports the bytes taken, so a transfer
  // that comes early, or ends in a partial block, is accepted in part.
  while (mReceived < due && data.size() - taken >= bitslice::kBlockBytes) {
    const std::span<const BYTE> block = data.subspan(taken, bitslice::kBlockBytes);
    const std::vector<ULONG> words = bitslice::decodeOutputBlock(block);
    mSamples.insert(mSamples.end(), words.begin(), words.end());
    if (mLoopback) {
      keepEcho(words);
    }
    mMidi.push_back(block[kMidiByte]);
    mControl.push_back(block[kControlByte]);
    ++mReceived;
    taken += bitslice::kBlockBytes;
  }
  return EndpointResult::done(taken);
}

}  // namespace hardware

// The bus side of the isochronous streams: the packets of each transaction, built or taken under the lock.
#include <algorithm>
#include <utility>

#include "hardware/HeaderedPacket.h"
#include "hardware/IsoStreams.h"

namespace hardware {

namespace {

// Slots of echoes kept beyond the loopback's delay, in case the OUT side runs ahead or IN slots pass without
// packets (their echoes still go through the converters): 128 ms at high speed.
inline constexpr SIZE_T kSpareEchoes = 1024;
// One second of microframes.
inline constexpr ULONG64 kMostMissedSlotsPassed = 8000;

bool has(const std::vector<IsoFault>& faults, IsoFaultKind kind) {
  return std::any_of(faults.begin(), faults.end(), [kind](const IsoFault& fault) { return fault.kind == kind; });
}

// The return time of the first leaveBus fault (0: never returns); none without one.
std::optional<ULONG> leaveBusOf(const std::vector<IsoFault>& faults) {
  const auto found = std::find_if(faults.begin(), faults.end(),
                                  [](const IsoFault& fault) { return fault.kind == IsoFaultKind::leaveBus; });
  return found != faults.end() ? std::optional<ULONG>(found->value) : std::nullopt;
}

}  // namespace

// Turns the transaction's frame and microframe into a running slot number, eight to a frame, and
// adds the endpoint's interval in slots. There is no slot when the device is gone or the active
// endpoint is not isochronous; produce() then sends nothing and consume() accepts the data, both
// without a record. The device is asked before mLock is taken.
std::optional<IsoStreams::Slot> IsoStreams::slotOf(const EndpointTransaction& transaction) const {
  const std::shared_ptr<UsbDeviceModel> device = mDevice.lock();
  if (device == nullptr) {
    return std::nullopt;
  }
  const std::optional<USB_ENDPOINT_DESCRIPTOR> active = device->activeEndpoint(transaction.address);
  if (!active || (active->bmAttributes & USB_ENDPOINT_TYPE_MASK) != USB_ENDPOINT_TYPE_ISOCHRONOUS) {
    return std::nullopt;
  }
  std::lock_guard lock(mLock);
  const bool highSpeed = mBusSpeed.value_or(mFamilySpeed) == UsbSpeed::high;
  // bInterval is an exponent at high speed: 1 gives 1 slot, 3 gives 4, and 4 or more gives 8. At
  // other speeds the interval is one whole frame.
  const ULONG length =
      highSpeed ? std::min<ULONG>(ULONG{1} << (std::clamp<UCHAR>(active->bInterval, 1, 16) - 1), 8) : 8;
  // Frame 10, microframe 3 is slot 83 at high speed and slot 80 otherwise.
  return Slot{ULONG64{transaction.frame} * 8 + (highSpeed ? (transaction.microframe & 7) : 0), length, highSpeed};
}

// Counts what the host skipped between the slot expected next and this one, then moves the
// expectation on. The first packet has no expectation, so nothing counts as missed before it. The
// caller holds mLock.
void IsoStreams::noteSlot(Endpoint& endpoint, const Slot& slot) {
  if (endpoint.nextSlot && slot.index > *endpoint.nextSlot) {
    const ULONG64 from = *endpoint.nextSlot;
    const bool audio = endpoint.use == EndpointUse::audioIn || endpoint.use == EndpointUse::audioOut;
    const DeviceClock clock = clockLocked();
    // Getting slot 96 when 80 was expected, at length 8, is 2 missed packets.
    endpoint.log.addMissed((slot.index - from) / slot.length,
                           audio ? clock.framesBefore(slot.index) - clock.framesBefore(from) : 0);
    if (endpoint.use == EndpointUse::audioIn && mLoopbackFrames) {
      passMissedSlots(endpoint, from, slot);
    }
  }
  // The maximum keeps the expectation from moving back when a slot comes twice or out of order.
  endpoint.nextSlot = std::max(endpoint.nextSlot.value_or(0), slot.index + slot.length);
}

// The converters run on the device's clock whether or not the host takes the packets: the frames of the slots no
// request covered go through them and are lost. After a long pause they start again from silence.
void IsoStreams::passMissedSlots(const Endpoint& endpoint, ULONG64 from, const Slot& slot) {
  const DeviceClock clock = clockLocked();
  // Past this limit the delay line is zeroed at its present size, which bounds the work done under
  // mLock.
  if (slot.index - from > kMostMissedSlotsPassed) {
    mInFlight.assign(mInFlight.size(), 0);
    return;
  }
  // The slots go through oldest first, since each call leaves the delay line that the next one
  // starts from.
  for (ULONG64 missed = from; missed < slot.index; missed += slot.length) {
    const Echo* echo = echoFor({missed, slot.length, slot.highSpeed});
    const ULONG arriving =
        echo != nullptr ? static_cast<ULONG>(echo->words.size() / echo->channels) : clock.framesIn(missed, slot.length);
    throughConverters(endpoint.format.channels, echo, arriving, clock.rate());
  }
}

// Answers one IN transaction. The slot is noted before the packet is built, so skipped slots reach
// the delay line ahead of this packet's frames. A leaveBus or notResponding fault wins over an
// empty one, which gives a done packet of 0 bytes. Once the endpoint is found, each outcome is
// logged.
EndpointResult IsoStreams::produce(UCHAR address, const EndpointTransaction& transaction, std::span<BYTE> buffer) {
  const std::optional<Slot> slot = slotOf(transaction);
  if (!slot) {
    return EndpointResult::done(0);
  }
  std::optional<ULONG> leaveAfter;
  EndpointResult result = EndpointResult::done(0);
  {
    std::lock_guard lock(mLock);
    const auto found = mEndpoints.find(address);
    if (found == mEndpoints.end()) {
      return result;
    }
    Endpoint& endpoint = found->second;
    noteSlot(endpoint, *slot);
    const std::vector<IsoFault> faults = mFaults.take(address, slot->index, slot->length);
    leaveAfter = leaveBusOf(faults);
    IsoPacketRecord record{transaction.frame, transaction.microframe, EndpointOutcome::done, 0, {}};
    if (leaveAfter || has(faults, IsoFaultKind::notResponding)) {
      result = EndpointResult::notResponding();
      record.outcome = result.outcome;
    } else if (!has(faults, IsoFaultKind::empty)) {
      const SIZE_T length = endpoint.use == EndpointUse::feedback
                                ? produceFeedback(*slot, faults, buffer)
                                : produceAudio(endpoint, *slot, faults, buffer, record.frames);
      result = EndpointResult::done(length);
      record.bytes.assign(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(length));
    }
    endpoint.log.add(std::move(record));
  }
  // The device is called after mLock is released, because followSettings(), which is hooked into
  // the device, takes that lock too.
  dropOffBus(leaveAfter);
  return result;
}

// Settles the frame count in steps: the echo or the clock, then a frames fault, then the header's
// limit, then the room in the buffer. A headerFrames fault changes only the count the header
// states. The cutBytes faults come last, so the recorded frame count is the one before the cut.
SIZE_T IsoStreams::produceAudio(const Endpoint& endpoint, const Slot& slot, const std::vector<IsoFault>& faults,
                                std::span<BYTE> buffer, ULONG& frames) {
  const IsoSampleFormat& format = endpoint.format;
  const bool headered = endpoint.form == IsoPacketForm::headered;
  const SIZE_T header = headered ? kHeaderedInBytes : 0;
  if (buffer.size() < header) {
    return 0;
  }
  const DeviceClock clock = clockLocked();
  // Numbering frames by the clock's running count lets the signal continue from packet to packet
  // and jump over the frames of missed slots.
  const ULONG64 first = clock.framesBefore(slot.index);
  const Echo* echo = echoFor(slot);
  // With an echo, the packet carries as many frames as the OUT packet it repeats; otherwise the
  // clock decides.
  const ULONG arriving = echo != nullptr ? static_cast<ULONG>(echo->words.size() / echo->channels)
                                         : clock.framesIn(slot.index, slot.length);
  ULONG count = arriving;
  std::optional<ULONG> said;
  for (const IsoFault& fault : faults) {
    if (fault.kind == IsoFaultKind::frames) {
      count = fault.value;
    } else if (fault.kind == IsoFaultKind::headerFrames) {
      said = fault.value;
    }
  }
  if (headered) {
    // The header states the count in one byte, so 255 frames is the most it can name.
    count = std::min<ULONG>(count, 0xFF);
  }
  // Only whole frames are sent: 100 bytes after the header hold 16 frames of 6 bytes.
  count = static_cast<ULONG>(std::min<SIZE_T>(count, (buffer.size() - header) / format.frameBytes()));
  // The converters take the arriving frames and not count, so a frames fault does not change the
  // pace of the delay line.
  const std::vector<ULONG> looped =
      mLoopbackFrames ? throughConverters(format.channels, echo, arriving, clock.rate()) : std::vector<ULONG>{};
  BYTE* to = buffer.data() + header;
  for (ULONG frame = 0; frame < count; ++frame) {
    for (ULONG channel = 0; channel < format.channels; ++channel, to += format.sampleBytes) {
      ULONG host = 0;
      if (!mLoopbackFrames) {
        host = endpoint.signal.sample(first + frame, channel, format.bits());
      } else if ((SIZE_T{frame} + 1) * format.channels <= looped.size()) {
        // The line holds the delayed frames plus the arriving ones; a fault asking for more than
        // that gets silence for the rest.
        host = looped[SIZE_T{frame} * format.channels + channel];
      }
      format.write(to, host);
    }
  }
  if (headered) {
    // A headerFrames value keeps its low byte, so 300 is stated as 44.
    writeHeaderedIn(buffer, static_cast<UCHAR>(said.value_or(count) & 0xFF));
  }
  frames = count;
  SIZE_T length = header + SIZE_T{count} * format.frameBytes();
  for (const IsoFault& fault : faults) {
    if (fault.kind == IsoFaultKind::cutBytes) {
      // A cut larger than the packet leaves 0 bytes, and several cuts add up.
      length -= std::min<SIZE_T>(length, fault.value);
    }
  }
  return length;
}

// Starts from the regular feedback packet and applies the faults in the order take() gave them.
// The order matters, because a length fault ahead of a value fault changes how many bytes the
// value may fill.
SIZE_T IsoStreams::produceFeedback(const Slot& slot, const std::vector<IsoFault>& faults,
                                   std::span<BYTE> buffer) const {
  SIZE_T length = writeFeedback(mFeedbackForm, clockLocked(), slot.index, slot.length, slot.highSpeed, buffer);
  for (const IsoFault& fault : faults) {
    if (fault.kind == IsoFaultKind::feedbackValue) {
      // The frameCounts form has only its first byte replaced. Other forms take the value across
      // the whole packet, lowest byte first: 0x0C0000 over 3 bytes is 00 00 0C.
      const SIZE_T valueBytes = mFeedbackForm == FeedbackForm::frameCounts ? 1 : length;
      for (SIZE_T at = 0; at < std::min(valueBytes, length); ++at) {
        buffer[at] = static_cast<BYTE>((fault.value >> (8 * at)) & 0xFF);
      }
    } else if (fault.kind == IsoFaultKind::feedbackLength) {
      const SIZE_T wanted = std::min<SIZE_T>(fault.value, buffer.size());
      // Added bytes are zeros. When the packet gets shorter, the inner minimum makes the range
      // empty: going from 3 bytes to 2 fills from 2 to 2.
      std::fill(buffer.begin() + static_cast<std::ptrdiff_t>(std::min(length, wanted)),
                buffer.begin() + static_cast<std::ptrdiff_t>(wanted), BYTE{0});
      length = wanted;
    }
  }
  return length;
}

// Answers one OUT transaction in the same order of steps as produce(). An empty fault becomes a
// NAK here. A packet refused by a fault is logged without its bytes and reaches neither the echoes
// nor the tap.
EndpointResult IsoStreams::consume(UCHAR address, const EndpointTransaction& transaction, std::span<const BYTE> data) {
  const std::optional<Slot> slot = slotOf(transaction);
  if (!slot) {
    return EndpointResult::done(data.size());
  }
  std::optional<ULONG> leaveAfter;
  EndpointResult result = EndpointResult::done(data.size());
  {
    std::lock_guard lock(mLock);
    const auto found = mEndpoints.find(address);
    if (found == mEndpoints.end()) {
      return result;
    }
    Endpoint& endpoint = found->second;
    noteSlot(endpoint, *slot);
    const std::vector<IsoFault> faults = mFaults.take(address, slot->index, slot->length);
    leaveAfter = leaveBusOf(faults);
    IsoPacketRecord record{transaction.frame, transaction.microframe, EndpointOutcome::done, 0, {}};
    if (leaveAfter || has(faults, IsoFaultKind::notResponding)) {
      result = EndpointResult::notResponding();
      record.outcome = result.outcome;
    } else if (has(faults, IsoFaultKind::empty)) {
      result = EndpointResult::nak();
      record.outcome = result.outcome;
    } else {
      record.bytes.assign(data.begin(), data.end());
      if (endpoint.use == EndpointUse::audioOut) {
        const SIZE_T header = endpoint.form == IsoPacketForm::headered ? kHeaderedOutBytes : 0;
        // A packet shorter than its header has no samples, and taking a subspan past its end would
        // be undefined. Its bytes are still recorded.
        const std::span<const BYTE> samples = data.size() >= header ? data.subspan(header) : std::span<const BYTE>{};
        record.frames = static_cast<ULONG>(samples.size() / endpoint.format.frameBytes());
        keepEcho(endpoint, slot->index, samples);
        tapOutput(endpoint, samples);
      }
    }
    endpoint.log.add(std::move(record));
  }
  dropOffBus(leaveAfter);
  return result;
}

// Stores the samples as host words under their slot, so the IN side can send them later in its own
// format.
void IsoStreams::keepEcho(const Endpoint& endpoint, ULONG64 slot, std::span<const BYTE> samples) {
  if (!mLoopbackFrames) {
    return;
  }
  const IsoSampleFormat& format = endpoint.format;
  Echo echo{slot, format.channels, {}};
  const SIZE_T frames = samples.size() / format.frameBytes();
  echo.words.reserve(frames * format.channels);
  for (SIZE_T at = 0; at < frames * format.channels; ++at) {
    echo.words.push_back(format.read(samples.data() + at * format.sampleBytes));
  }
  mEchoes.push_back(std::move(echo));
  // With a delay of 2 frames at 8 slots a frame, echoes are kept for 24 slots plus the spare ones.
  const ULONG64 keepSlots = (ULONG64{*mLoopbackFrames} + 1) * DeviceClock::kSlotsPerFrame;
  // The count alone would hold on to old echoes while OUT packets are rare, so age is checked too.
  // Adding to the echo's slot avoids the unsigned wrap that subtracting from an early slot would
  // give.
  while (mEchoes.size() > keepSlots + kSpareEchoes ||
         (!mEchoes.empty() && mEchoes.front().slot + keepSlots + kSpareEchoes < slot)) {
    mEchoes.pop_front();
  }
}

// The tap runs under mLock, so it must not call methods of this object that take the lock. The
// word buffer is reused and overwritten by the next packet.
void IsoStreams::tapOutput(const Endpoint& endpoint, std::span<const BYTE> samples) {
  if (!mOutputTap) {
    return;
  }
  const IsoSampleFormat& format = endpoint.format;
  const SIZE_T words = samples.size() / format.frameBytes() * format.channels;
  mTapWords.resize(words);
  for (SIZE_T at = 0; at < words; ++at) {
    mTapWords[at] = format.read(samples.data() + at * format.sampleBytes);
  }
  mOutputTap(mTapWords, format.channels);
}

// Finds the OUT packet that went by exactly the loopback delay before this slot. The search starts
// at the newest echo, so the later of two with the same slot wins. The pointer leads into mEchoes
// and must not be kept after mLock is released or the echoes change.
const IsoStreams::Echo* IsoStreams::echoFor(const Slot& slot) const {
  if (!mLoopbackFrames) {
    return nullptr;
  }
  const ULONG64 delay = ULONG64{*mLoopbackFrames} * DeviceClock::kSlotsPerFrame;
  // The earliest slots have nothing a full delay before them, and the subtraction below would
  // wrap.
  if (slot.index < delay) {
    return nullptr;
  }
  const auto found = std::find_if(mEchoes.rbegin(), mEchoes.rend(),
                                  [wanted = slot.index - delay](const Echo& echo) { return echo.slot == wanted; });
  return found != mEchoes.rend() ? &*found : nullptr;
}

// Models the converters as a delay line: the result is what was in flight followed by what
// arrives, the caller sends from its front, and the last frames stay in flight. With a delay of 2
// frames holding a b, the arrival of c d e returns a b c d e and keeps d e.
std::vector<ULONG> IsoStreams::throughConverters(ULONG channels, const Echo* echo, ULONG arriving, ULONG rate) {
  const SIZE_T delay = mConverterFrames ? std::min(mConverterFrames(rate), kMaxConverterFrames) : 0;
  // After a change of channels or delay the old words no longer line up with frames, so the line
  // starts again from silence.
  if (mInFlightChannels != channels || mInFlight.size() != delay * channels) {
    mInFlight.assign(delay * channels, 0);
    mInFlightChannels = channels;
  }
  std::vector<ULONG> line;
  line.reserve(mInFlight.size() + SIZE_T{arriving} * channels);
  line.insert(line.end(), mInFlight.begin(), mInFlight.end());
  for (ULONG frame = 0; frame < arriving; ++frame) {
    for (ULONG channel = 0; channel < channels; ++channel) {
      // Channels the OUT stream lacks and frames without an echo enter as silence, so the line
      // still grows by the arriving frames.
      const bool carried =
          echo != nullptr && channel < echo->channels && (SIZE_T{frame} + 1) * echo->channels <= echo->words.size();
      line.push_back(carried ? echo->words[SIZE_T{frame} * echo->channels + channel] : 0);
    }
  }
  // The line is never shorter than the old contents, so its tail fills the delay even when nothing
  // arrives; the same frames then stay in flight.
  mInFlight.assign(line.end() - static_cast<std::ptrdiff_t>(mInFlight.size()), line.end());
  return line;
}

// Without a value nothing happens. A value of 0 reaches the device as no return time, and the
// caller must not hold mLock.
void IsoStreams::dropOffBus(std::optional<ULONG> returnAfterMs) const {
  const std::shared_ptr<UsbDeviceModel> device = returnAfterMs ? mDevice.lock() : nullptr;
  if (device != nullptr) {
    device->leaveBus(*returnAfterMs == 0 ? std::nullopt : returnAfterMs);
  }
}

}  // namespace hardware

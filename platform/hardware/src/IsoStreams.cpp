/*
 * Sets up the isochronous endpoints of a device model and holds the state their packets are built
 * from. attach() hooks the endpoints to produce() or consume() by direction and follows the
 * device's alternate settings to choose the sample formats. Setters may change the clock, signals,
 * loopback and faults while packets flow, and getters copy out records and counts, since both
 * share mLock with the packet side.
 */
#include "hardware/IsoStreams.h"

#include <algorithm>
#include <utility>

#include "hardware/HeaderedPacket.h"

namespace hardware {

namespace {

inline constexpr ULONG kUnsetRate = 48000;
bool servedHere(EndpointUse use) {
  return use == EndpointUse::audioIn || use == EndpointUse::audioOut || use == EndpointUse::feedback ||
         use == EndpointUse::keepAlive;
}

IsoPacketForm formOf(FamilyKey key, EndpointUse use) {
  if (key == FamilyKey::spanholt1 && (use == EndpointUse::audioIn || use == EndpointUse::audioOut)) {
    return IsoPacketForm::headered;
  }
  // The second key has the header on input only, while the first has it in both directions.
  return key == FamilyKey::spanholt2 && use == EndpointUse::audioIn ? IsoPacketForm::headered : IsoPacketForm::plain;
}

std::optional<UCHAR> rateEndpointOf(const FamilyModel& model) {
  // Output is tried first, so a family with both directions takes its rate from the OUT endpoint.
  for (const EndpointUse use : {EndpointUse::audioOut, EndpointUse::audioIn}) {
    if (const EndpointRole* role = model.role(use)) {
      return role->address;
    }
  }
  return std::nullopt;
}

}  // namespace

IsoStreams::IsoStreams(const FamilyModel& model)
    : mKey(model.key),
      mDevice(model.device),
      mControls(model.controls),
      mRateEndpoint(rateEndpointOf(model)),
      mFamilySpeed(model.device->speed()),
      mFormats(model.formats) {
  for (const EndpointRole& role : model.roles) {
    // The first served role of an address wins; later ones for the same address are ignored.
    if (servedHere(role.use) && !mEndpoints.contains(role.address)) {
      mEndpoints.emplace(role.address, Endpoint{role.use, role.configurationValue, role.interfaceNumber,
                                                formOf(model.key, role.use), {}, false, IsoSignal::ramp(), {},
                                                std::nullopt});
    }
  }
}

// The endpoint callbacks share ownership of the streams, so these live on when the caller drops
// the returned pointer. The setting hook holds them weakly and does nothing once they are gone.
std::shared_ptr<IsoStreams> IsoStreams::attach(const FamilyModel& model) {
  auto streams = std::make_shared<IsoStreams>(model);
  for (const auto& entry : streams->mEndpoints) {
    const UCHAR address = entry.first;
    const std::shared_ptr<StreamingEndpoint> hooked = model.endpoint(address);
    if (hooked == nullptr) {
      continue;
    }
    // Bit 7 of a USB endpoint address marks the IN direction, where the device produces the data.
    if ((address & 0x80) != 0) {
      hooked->setProducer([streams, address](const EndpointTransaction& transaction, std::span<BYTE> buffer) {
        return streams->produce(address, transaction, buffer);
      });
    } else {
      hooked->setConsumer([streams, address](const EndpointTransaction& transaction, std::span<const BYTE> data) {
        return streams->consume(address, transaction, data);
      });
    }
  }
  model.device->addSettingHook([weak = std::weak_ptr<IsoStreams>(streams)] {
    if (const std::shared_ptr<IsoStreams> alive = weak.lock()) {
      alive->followSettings();
    }
  });
  // Settings chosen before the hook was added would otherwise go unnoticed until the next change.
  streams->followSettings();
  return streams;
}

// Reads the device's settings before taking mLock, then gives the audio endpoints the format
// declared for their current alternate. An endpoint keeps its last format when another
// configuration is active or when nothing is declared for the alternate.
void IsoStreams::followSettings() {
  const std::shared_ptr<UsbDeviceModel> device = mDevice.lock();
  if (device == nullptr) {
    return;
  }
  const UCHAR configuration = device->configurationValue();
  std::map<UCHAR, std::optional<UCHAR>> alternates;
  for (const auto& [address, endpoint] : mEndpoints) {
    alternates.emplace(endpoint.interfaceNumber, device->alternateSetting(endpoint.interfaceNumber));
  }
  std::lock_guard lock(mLock);
  for (auto& [address, endpoint] : mEndpoints) {
    const std::optional<UCHAR> alternate = alternates[endpoint.interfaceNumber];
    // A format given through setFormat() is not replaced by the declared one.
    if (endpoint.formatSet || endpoint.configurationValue != configuration || !alternate ||
        (endpoint.use != EndpointUse::audioIn && endpoint.use != EndpointUse::audioOut)) {
      continue;
    }
    const UCHAR interfaceNumber = endpoint.interfaceNumber;
    const auto declared = std::find_if(mFormats.begin(), mFormats.end(), [&](const AlternateFormat& format) {
      return format.configurationValue == configuration && format.interfaceNumber == interfaceNumber &&
             format.alternate == *alternate;
    });
    if (declared != mFormats.end()) {
      // Channels and sample size come from the declaration, while the byte order stays as it was.
      endpoint.format = IsoSampleFormat{declared->channels, declared->sampleBytes, endpoint.format.order}.bounded();
    }
  }
}

void IsoStreams::setClockPpm(LONG ppm) {
  std::lock_guard lock(mLock);
  mPpm = std::clamp(ppm, -DeviceClock::kMostPpm, DeviceClock::kMostPpm);
}

void IsoStreams::setRate(std::optional<ULONG> rate) {
  std::lock_guard lock(mLock);
  mRate = rate;
}

DeviceClock IsoStreams::clock() const {
  std::lock_guard lock(mLock);
  return clockLocked();
}

// Makes the clock anew for each call, so a rate changed through the controls counts from the next
// packet on. A rate from setRate() comes first, then the clock source or the rate endpoint, and
// the default applies when the family has no audio endpoint. The caller holds mLock.
DeviceClock IsoStreams::clockLocked() const {
  if (mRate) {
    return DeviceClock(*mRate, mPpm);
  }
  if (mKey == FamilyKey::classCompliant2) {
    return DeviceClock(mControls->clockRate(kClassCompliant2ClockId), mPpm);
  }
  return DeviceClock(mRateEndpoint ? mControls->endpointRate(*mRateEndpoint) : kUnsetRate, mPpm);
}

void IsoStreams::setBusSpeed(UsbSpeed speed) {
  std::lock_guard lock(mLock);
  mBusSpeed = speed;
}

void IsoStreams::setFormat(UCHAR address, IsoSampleFormat format) {
  std::lock_guard lock(mLock);
  if (const auto found = mEndpoints.find(address); found != mEndpoints.end()) {
    found->second.format = format.bounded();
    found->second.formatSet = true;
  }
}

void IsoStreams::setSignal(UCHAR address, IsoSignal signal) {
  std::lock_guard lock(mLock);
  if (const auto found = mEndpoints.find(address); found != mEndpoints.end()) {
    found->second.signal = std::move(signal);
  }
}

void IsoStreams::setFeedbackForm(FeedbackForm form) {
  std::lock_guard lock(mLock);
  mFeedbackForm = form;
}

// An empty value turns the loopback off, while 0 repeats the OUT packet of the same slot. Old
// echoes and frames in flight are dropped, so nothing from the earlier setting is sent.
void IsoStreams::setLoopback(std::optional<ULONG> delayFrames) {
  std::lock_guard lock(mLock);
  mLoopbackFrames = delayFrames;
  mEchoes.clear();
  mInFlight.clear();
}

void IsoStreams::setOutputTap(OutputTap tap) {
  std::lock_guard lock(mLock);
  mOutputTap = std::move(tap);
}

// The function is called under mLock while packets are built, so it must not call back into
// methods that take the lock. The emptied line is filled with silence at the next use.
void IsoStreams::setConverterDelay(std::function<ULONG(ULONG rate)> framesAt) {
  std::lock_guard lock(mLock);
  mConverterFrames = std::move(framesAt);
  mInFlight.clear();
}

void IsoStreams::inject(const IsoFault& fault) {
  std::lock_guard lock(mLock);
  mFaults.add(fault);
}

std::vector<AppliedIsoFault> IsoStreams::appliedFaults() const {
  std::lock_guard lock(mLock);
  return mFaults.applied();
}

std::vector<IsoFault> IsoStreams::missedFaults() const {
  std::lock_guard lock(mLock);
  return mFaults.missed();
}

SIZE_T IsoStreams::pendingFaults() const {
  std::lock_guard lock(mLock);
  return mFaults.pending();
}

std::vector<IsoPacketRecord> IsoStreams::packets(UCHAR address) const {
  std::lock_guard lock(mLock);
  const auto found = mEndpoints.find(address);
  return found != mEndpoints.end() ? found->second.log.packets() : std::vector<IsoPacketRecord>{};
}

IsoTotals IsoStreams::totals(UCHAR address) const {
  std::lock_guard lock(mLock);
  const auto found = mEndpoints.find(address);
  return found != mEndpoints.end() ? found->second.log.totals() : IsoTotals{};
}

// Decodes the logged packets with the endpoint's present format, so packets from before a format
// change are read in the new one. Packets already pushed out of the log are absent, and refused
// ones add nothing because they hold no bytes.
std::vector<ULONG> IsoStreams::receivedSamples(UCHAR address) const {
  std::lock_guard lock(mLock);
  std::vector<ULONG> samples;
  const auto found = mEndpoints.find(address);
  if (found == mEndpoints.end() || found->second.use != EndpointUse::audioOut) {
    return samples;
  }
  const Endpoint& endpoint = found->second;
  const SIZE_T header = endpoint.form == IsoPacketForm::headered ? kHeaderedOutBytes : 0;
  for (const IsoPacketRecord& record : endpoint.log.packets()) {
    // A payload of 20 bytes with 6-byte frames gives 3 frames. Checking the header size first
    // keeps the unsigned subtraction from wrapping.
    const SIZE_T whole =
        record.bytes.size() >= header ? (record.bytes.size() - header) / endpoint.format.frameBytes() : 0;
    for (SIZE_T at = 0; at < whole * endpoint.format.channels; ++at) {
      samples.push_back(endpoint.format.read(record.bytes.data() + header + at * endpoint.format.sampleBytes));
    }
  }
  return samples;
}

void IsoStreams::setLogCapacity(SIZE_T packets) {
  std::lock_guard lock(mLock);
  for (auto& [address, endpoint] : mEndpoints) {
    endpoint.log.setCapacity(packets);
  }
}

void IsoStreams::clearLogs() {
  std::lock_guard lock(mLock);
  for (auto& [address, endpoint] : mEndpoints) {
    endpoint.log.clear();
    // Without an expected slot, the time up to the next packet is not counted as missed.
    endpoint.nextSlot.reset();
  }
}

}  // namespace hardware

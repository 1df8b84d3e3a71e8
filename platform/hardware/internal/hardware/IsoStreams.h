// The isochronous streaming side of a family model: the device models behind its isochronous audio IN and
// OUT, feedback IN and keep-alive OUT endpoints, installed as the hooks of the family's StreamingEndpoints.
//
// - One device clock (rate, ppm) drives every endpoint. Each audio IN packet carries the frames the clock
//   counts in the packet's (micro)frames, in the endpoint's sample format, from the endpoint's signal;
//   headered packets (Spanholt first generation both ways, second generation IN) put the count in byte 0.
//   Feedback packets say what the clock counts.
// - OUT and keep-alive packets are taken whole and logged with their bytes.
// - Loopback: an audio IN packet carries the frames of the audio OUT packet that arrived a fixed number of
//   bus frames before (the same (micro)frame of that frame), converted to the IN format; where none arrived
//   there the packet carries the clock's count of silence. Converters on that path (ADC + DAC) delay it
//   further by a whole number of frames at the clock's rate: the first frames back are that many of silence.
// - Device faults are queued by (micro)frame (IsoFault); bus faults go to the host controller's FaultPlan.
// - Every endpoint's packets are logged (IsoPacketLog), with the slots that passed without a packet: an IN
//   packet no request covered is lost to the host, an OUT slot without a packet plays silence.
// A packet is sized by the room the host gives: the frames that do not fit are not sent. An endpoint whose
// active alternate setting makes it other than isochronous behaves as without hooks.
//
// The hooks run on the bus thread; every call here may come from any thread.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "hardware/DeviceClock.h"
#include "hardware/FamilyModel.h"
#include "hardware/FeedbackPacket.h"
#include "hardware/IsoFaultQueue.h"
#include "hardware/IsoPacketLog.h"
#include "hardware/IsoSampleFormat.h"
#include "hardware/IsoSignal.h"

namespace hardware {

enum class IsoPacketForm { plain, headered };

class IsoStreams {
 public:
  // Installs the models on the family's audio IN and OUT, feedback and keep-alive endpoints, replacing their
  // hooks. The family's device model must outlive the packets it exchanges; the streams hold it weakly.
  static std::shared_ptr<IsoStreams> attach(const FamilyModel& model);

  // Device clock. The rate is the one set here, else the sampling frequency the driver set by control
  // request (audio class 2: the clock source; otherwise the audio OUT endpoint, else the IN one).
  void setClockPpm(LONG ppm);
  void setRate(std::optional<ULONG> rate);
  DeviceClock clock() const;
  // The speed the device runs at: the family's speed until set (set full speed for a full-speed bus).
  void setBusSpeed(UsbSpeed speed);

  // Audio endpoints: the channels and sample size that the alternate setting in use declares (the family's
  // formats), little-endian; 2 channels of 24 bits before a declared one is in use. A format set here holds
  // whatever the alternate setting. Ramp signal until set.
  void setFormat(UCHAR address, IsoSampleFormat format);
  void setSignal(UCHAR address, IsoSignal signal);
  // Frame counts until set.
  void setFeedbackForm(FeedbackForm form);
  // None: audio IN sends its signal.
  void setLoopback(std::optional<ULONG> delayFrames);
  // Hands the frames of every audio OUT packet taken to tap as host words (channels to a frame), as the packet
  // arrives, on the bus thread with the streams' lock held: the tap must not call back into these streams. Empty:
  // no tap.
  using OutputTap = std::function<void(std::span<const ULONG> words, ULONG channels)>;
  void setOutputTap(OutputTap tap);
  // The loopback's converter delay in frames at a rate, on top of its bus frames (at most kMaxConverterFrames);
  // none: 0. Frames in flight start as silence and restart so when the rate changes.
  void setConverterDelay(std::function<ULONG(ULONG rate)> framesAt);
  static constexpr ULONG kMaxConverterFrames = 1 << 16;

  void inject(const IsoFault& fault);
  std::vector<AppliedIsoFault> appliedFaults() const;
  std::vector<IsoFault> missedFaults() const;
  SIZE_T pendingFaults() const;

  // What each endpoint exchanged, oldest first.
  std::vector<IsoPacketRecord> packets(UCHAR address) const;
  IsoTotals totals(UCHAR address) const;
  // The samples of the logged audio OUT packets as interleaved host words, in the endpoint's current format,
  // headers left out.
  std::vector<ULONG> receivedSamples(UCHAR address) const;
  void setLogCapacity(SIZE_T packets);
  void clearLogs();

  // Through attach only (public for make_shared).
  explicit IsoStreams(const FamilyModel& model);

 private:
  struct Endpoint {
    EndpointUse use;
    UCHAR configurationValue;
    UCHAR interfaceNumber;
    IsoPacketForm form = IsoPacketForm::plain;
    IsoSampleFormat format;
    bool formatSet = false;  // by setFormat, not by the alternate setting
    IsoSignal signal = IsoSignal::ramp();
    IsoPacketLog log;
    std::optional<ULONG64> nextSlot;  // the slot after the newest packet exchanged
  };
  // Host words of one OUT packet, kept for the loopback.
  struct Echo {
    ULONG64 slot;
    ULONG channels;
    std::vector<ULONG> words;
  };
  // Where a transaction lies: its microframe slot, the endpoint's distance to its next one, the speed.
  struct Slot {
    ULONG64 index;
    ULONG length;
    bool highSpeed;
  };

  // Each audio endpoint whose format was not set takes the one its alternate setting in use declares.
  void followSettings();
  EndpointResult produce(UCHAR address, const EndpointTransaction& transaction, std::span<BYTE> buffer);
  EndpointResult consume(UCHAR address, const EndpointTransaction& transaction, std::span<const BYTE> data);
  // None when the endpoint's active setting is not isochronous. Takes the device model's lock, not ours.
  std::optional<Slot> slotOf(const EndpointTransaction& transaction) const;
  DeviceClock clockLocked() const;
  // Lock held: counts the slots the endpoint passed without a packet before this one.
  void noteSlot(Endpoint& endpoint, const Slot& slot);
  // Lock held: the loopback's frames of the audio IN slots [from, slot) go through the converters unsent.
  void passMissedSlots(const Endpoint& endpoint, ULONG64 from, const Slot& slot);
  // Lock held, from here on: the packet's bytes written into buffer, and the frames they carry.
  SIZE_T produceAudio(const Endpoint& endpoint, const Slot& slot, const std::vector<IsoFault>& faults,
                      std::span<BYTE> buffer, ULONG& frames);
  SIZE_T produceFeedback(const Slot& slot, const std::vector<IsoFault>& faults, std::span<BYTE> buffer) const;
  void keepEcho(const Endpoint& endpoint, ULONG64 slot, std::span<const BYTE> samples);
  void tapOutput(const Endpoint& endpoint, std::span<const BYTE> samples);
  const Echo* echoFor(const Slot& slot) const;
  // The frames in flight in the converters followed by the arriving ones (the echo's, else silence), as host
  // words in the IN layout; keeps the newest of them in flight.
  std::vector<ULONG> throughConverters(ULONG channels, const Echo* echo, ULONG arriving, ULONG rate);
  // Without the lock: the device leaves the bus when a leaveBus fault met the packet (0: for good).
  void dropOffBus(std::optional<ULONG> returnAfterMs) const;

  const FamilyKey mKey;
  const std::weak_ptr<UsbDeviceModel> mDevice;
  const std::shared_ptr<DeviceControlTable> mControls;
  const std::optional<UCHAR> mRateEndpoint;
  const UsbSpeed mFamilySpeed;
  const std::vector<AlternateFormat> mFormats;

  mutable std::mutex mLock;
  std::map<UCHAR, Endpoint> mEndpoints;
  LONG mPpm = 0;
  std::optional<ULONG> mRate;
  std::optional<UsbSpeed> mBusSpeed;
  FeedbackForm mFeedbackForm = FeedbackForm::frameCounts;
  std::optional<ULONG> mLoopbackFrames;
  std::deque<Echo> mEchoes;
  OutputTap mOutputTap;
  std::vector<ULONG> mTapWords;  // reused for every packet handed to the tap
  std::function<ULONG(ULONG)> mConverterFrames;
  std::vector<ULONG> mInFlight;
  ULONG mInFlightChannels = 0;
  IsoFaultQueue mFaults;
};

}  // namespace hardware

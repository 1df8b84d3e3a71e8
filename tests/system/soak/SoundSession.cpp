/*
 * Keeps a render and a capture stream of the sound service running on a thread of its own, plays a
 * keyed signal and checks what is captured. start() launches that thread and waits until mStarted
 * tells whether both streams run; stop() raises mStop and joins it. Between the two, the thread
 * repeats one turn: top up the play queue, run the service for 10 ms, check the newly captured
 * bytes. Counts and fault texts reach the caller under mLock.
 */
#include "SoundSession.h"

#include <memory>
#include <span>

#include "KeyedSignal.h"
#include "MachineTime.h"
#include "ks/SoundService.h"

namespace soak {
namespace {

// The rates tried in turn: the device's own may be either.
constexpr ULONG kRates[] = {44100, 48000};
constexpr std::uint32_t kSampleBytes = 3;
constexpr std::uint32_t kFrameBytes = kChannels * kSampleBytes;
// Played ahead of the port: a chunk of 10 ms whenever less than 100 ms are queued.
constexpr std::uint32_t kChunkFrames = kRates[0] / 100;
// Both amounts are counted in frames, so at 48000 Hz a chunk of 441 frames lasts about 9.2 ms and
// the 4410 frames ahead about 92 ms.
constexpr std::uint64_t kAheadFrames = kRates[0] / 10;
constexpr ULONG kTurnMs = 10;
constexpr std::size_t kFaultsKept = 16;

}  // namespace

SoundSession::SoundSession(std::uint32_t source) : mSource(source) {}

SoundSession::~SoundSession() {
  stop();
  while (mProcess.use_count() > 1) {
    sleepMs(1);
  }
}

bool SoundSession::start(PDEVICE_OBJECT adapter) {
  stop();
  mAdapter = adapter;
  mStop = false;
  mStarted = 0;
  mThread = machine::Thread::start(mProcess, [this] { return session(); });
  while (mStarted == 0) {
    sleepMs(1);
  }
  if (mStarted < 0) {
    stop();
    return false;
  }
  return true;
}

void SoundSession::stop() {
  if (mThread == nullptr) {
    return;
  }
  mStop = true;
  machine::wait(*mThread, machine::kNoDeadline);
  mThread.reset();
}

SoundCounts SoundSession::counts() const {
  std::lock_guard guard(mLock);
  return mCounts;
}

std::vector<std::string> SoundSession::takeFaults() {
  std::lock_guard guard(mLock);
  std::vector<std::string> faults;
  faults.swap(mFaults);
  return faults;
}

namespace {

// Finds the adapter's wave filter and runs both streams at rate.
bool openAt(ks::SoundService& service, PDEVICE_OBJECT adapter, ULONG rate) {
  if (service.discover(adapter) != STATUS_SUCCESS) {
    return false;
  }
  for (const bool capture : {false, true}) {
    KSDATAFORMAT_WAVEFORMATEXTENSIBLE format{};
    if (service.negotiate(capture, rate, &format) != STATUS_SUCCESS ||
        format.WaveFormatExt.Format.nBlockAlign != kFrameBytes || service.open(capture, format) != STATUS_SUCCESS) {
      return false;
    }
  }
  // Both streams are opened before either runs. After a failure on the way, closing is left to the
  // caller.
  for (const bool capture : {false, true}) {
    if (service.setState(capture, KSSTATE_RUN) != STATUS_SUCCESS) {
      return false;
    }
  }
  return true;
}

}  // namespace

std::uint32_t SoundSession::session() {
  // The device runs at its own rate: a stream at another one is refused its start.
  std::unique_ptr<ks::SoundService> opened;
  for (const ULONG rate : kRates) {
    auto candidate = std::make_unique<ks::SoundService>();
    if (openAt(*candidate, mAdapter, rate)) {
      opened = std::move(candidate);
      break;
    }
    candidate->close();
  }
  ks::SoundService* const running = opened.get();
  std::uint32_t phase = 0;
  {
    std::lock_guard guard(mLock);
    // Sessions are numbered from 1, and the number keys both the played samples and the checker's
    // stretch; a failed start takes no number.
    phase = running != nullptr ? ++mCounts.sessions : 0;
  }
  mStarted = running != nullptr ? 1 : -1;
  std::uint64_t played = 0;
  std::size_t checked = 0;
  std::vector<BYTE> chunk(std::size_t{kChunkFrames} * kFrameBytes);
  while (running != nullptr && !mStop) {
    ks::SoundService& service = *running;
    // From an empty start this queues ten chunks, 10 * 441 = 4410 frames; later turns add a chunk
    // only once the played count has moved on.
    while (played < service.playedBytes() / kFrameBytes + kAheadFrames) {
      for (std::uint32_t f = 0; f < kChunkFrames; ++f, ++played) {
        for (std::uint32_t c = 0; c < kChannels; ++c) {
          const auto sample = static_cast<std::uint32_t>(keyedSample(mSource, played, c, phase));
          BYTE* at = &chunk[(std::size_t{f} * kChannels + c) * kSampleBytes];
          at[0] = static_cast<BYTE>(sample);
          at[1] = static_cast<BYTE>(sample >> 8);
          at[2] = static_cast<BYTE>(sample >> 16);
        }
      }
      service.play(chunk);
    }
    service.run(0, kTurnMs);
    checkCaptured(service.captured(), checked, phase);
  }
  if (running != nullptr) {
    running->close();
  }
  return 0;
}

void SoundSession::checkCaptured(const std::vector<std::uint8_t>& captured, std::size_t& at, std::uint32_t phase) {
  // The position persists between turns, so the stretch is begun anew until a first whole frame
  // has been taken.
  if (at == 0) {
    mChecker.beginStretch(phase);
  }
  std::uint64_t frames = 0;
  std::uint64_t heard = 0;
  std::uint32_t frame[kChannels];
  // A frame whose bytes are not all there yet stays for the next turn.
  for (; at + kFrameBytes <= captured.size(); at += kFrameBytes, ++frames) {
    for (std::uint32_t c = 0; c < kChannels; ++c) {
      const std::uint8_t* sample = &captured[at + c * kSampleBytes];
      // The three little-endian bytes go to the top of the word: 11 22 33 becomes 0x33221100.
      frame[c] = std::uint32_t{sample[0]} << 8 | std::uint32_t{sample[1]} << 16 | std::uint32_t{sample[2]} << 24;
    }
    if (std::optional<std::string> found = mChecker.feed(mSource, std::span<const std::uint32_t>(frame, kChannels))) {
      fault("captured frame " + std::to_string(at / kFrameBytes) + ": " + *found);
    }
    heard += fieldOf(mSource, frame[0]) != 0 ? 1 : 0;
  }
  // Locked only after the loop, because fault() takes the same non-recursive mutex.
  std::lock_guard guard(mLock);
  mCounts.framesChecked += frames;
  mCounts.framesHeard += heard;
}

void SoundSession::fault(const std::string& text) {
  std::lock_guard guard(mLock);
  ++mCounts.faults;
  // Texts beyond the sixteenth are dropped until takeFaults() empties the list; the count goes on.
  if (mFaults.size() < kFaultsKept) {
    mFaults.push_back("sound service at " + std::to_string(nowMs()) + " ms: " + text);
  }
}

}  // namespace soak

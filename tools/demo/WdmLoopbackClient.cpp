/*
 * Plays a computed signal through the render pin of a wave filter while recording its capture pin,
 * then compares the two. start() launches run() in the client process; run() negotiates both
 * formats, opens the streams, moves the audio and fills the report, stopping at the first step
 * that fails. finish() waits for that process and only then reads the recording to form the
 * verdict, so the report has one writer at a time. Samples travel as host words with the audio at
 * the top, and are packed to and unpacked from the byte width each pin negotiated.
 */
#include "WdmLoopbackClient.h"

#include <algorithm>
#include <utility>

#include "ks/KsDataFormat.h"
#include "ks/SoundService.h"

namespace asiodemo {
namespace {

// Capture beyond the signal played, so that its end comes back through the round trip.
constexpr std::uint32_t kTailMs = 500;
// Lengthens only the time limit of the run, not the amount captured.
constexpr ULONG kGraceMs = 3000;

struct Container {
  std::uint32_t channels = 0;
  std::uint32_t bytes = 0;  // per sample; the sample left-justified in them, little-endian
};

// The width comes from the block size, not from wBitsPerSample, so padding counts: 2 channels with
// nBlockAlign 8 give 4 bytes each. Zero channels in the result mark a format that cannot be used,
// which also keeps later divisions from a zero divisor.
Container containerOf(const KSDATAFORMAT_WAVEFORMATEXTENSIBLE& format) {
  const WAVEFORMATEX& wave = format.WaveFormatExt.Format;
  if (wave.nChannels == 0 || wave.nBlockAlign % wave.nChannels != 0) {
    return {};
  }
  const std::uint32_t bytes = wave.nBlockAlign / wave.nChannels;
  return bytes >= 2 && bytes <= 4 ? Container{wave.nChannels, bytes} : Container{};
}

// The signal's frames [0, frames) in the render container.
std::vector<BYTE> renderAudio(const LoopbackSignal& signal, Container container, std::uint64_t frames,
                              std::uint32_t rate) {
  std::vector<BYTE> audio;
  audio.reserve(frames * container.channels * container.bytes);
  for (std::uint64_t n = 0; n < frames; ++n) {
    for (std::uint32_t c = 0; c < container.channels; ++c) {
      const auto host = static_cast<std::uint32_t>(signal.valueAt(n, c, rate)) << 8;
      for (std::uint32_t b = 0; b < container.bytes; ++b) {
        // Takes the top bytes of the word, lowest of them first: 3 bytes use shifts 8, 16, 24, and
        // 2 bytes use 16, 24, cutting the low bits off.
        audio.push_back(static_cast<BYTE>(host >> (8 * (4 - container.bytes + b))));
      }
    }
  }
  return audio;
}

// Captured bytes as host words, the sample's top bit at bit 31.
std::vector<std::uint32_t> hostWords(const std::vector<BYTE>& captured, Container container) {
  std::vector<std::uint32_t> words;
  words.reserve(captured.size() / container.bytes);
  // An incomplete sample at the end of the capture is left out.
  for (std::size_t at = 0; at + container.bytes <= captured.size(); at += container.bytes) {
    std::uint32_t word = 0;
    for (std::uint32_t b = 0; b < container.bytes; ++b) {
      // The reverse of the shifts in renderAudio; low bits that the container lacks stay zero.
      word |= static_cast<std::uint32_t>(captured[at + b]) << (8 * (4 - container.bytes + b));
    }
    words.push_back(word);
  }
  return words;
}

}  // namespace

WdmLoopbackClient::WdmLoopbackClient(WdmOptions options) : mOptions(std::move(options)) {}

WdmLoopbackClient::~WdmLoopbackClient() {
  // run() works on this object's members, so its process has to be gone before they are destroyed.
  finish();
}

bool WdmLoopbackClient::start() {
  if (!mClient.start([this] { run(); })) {
    mReport.failure = "the sound service's process did not start";
    return false;
  }
  return true;
}

const WdmReport& WdmLoopbackClient::finish() {
  if (mClient.finish()) {
    // Only channels that exist in both directions can return: 2 rendered and 8 captured leave 2 to
    // check, fewer if checkedChannels is lower and not 0.
    std::uint32_t channels = std::min(mReport.renderChannels, mReport.captureChannels);
    if (mOptions.checkedChannels != 0) {
      channels = std::min(channels, mOptions.checkedChannels);
    }
    mReport.verdict = checkLoopback(mReport.recording, mReport.captureChannels, channels, mOptions.signal, mReport.rate,
                                    mReport.framesPlayed);
  }
  return mReport;
}

void WdmLoopbackClient::run() {
  ks::SoundService service;
  if (service.discover() != STATUS_SUCCESS) {
    mReport.failure = "no wave filter with a render and a capture pin is registered";
    return;
  }
  Container containers[2];
  KSDATAFORMAT_WAVEFORMATEXTENSIBLE formats[2] = {};
  // The flag doubles as the index: 0 is render, 1 is capture.
  for (const bool capture : {false, true}) {
    const char* stream = capture ? "capture" : "render";
    if (service.negotiate(capture, mOptions.rate, &formats[capture]) != STATUS_SUCCESS) {
      mReport.failure = std::string("the ") + stream + " pin offers no format at " + std::to_string(mOptions.rate) +
                        " Hz";
      return;
    }
    containers[capture] = containerOf(formats[capture]);
    if (containers[capture].channels == 0) {
      mReport.failure = std::string("the ") + stream + " format is not 16, 24 or 32-bit PCM";
      return;
    }
    // Written on both passes, so the capture format's value is the one that stays.
    mReport.bitsPerSample = formats[capture].WaveFormatExt.Format.wBitsPerSample;
  }
  const Container render = containers[0];
  const Container capture = containers[1];
  mReport.rate = mOptions.rate;
  mReport.renderChannels = render.channels;
  mReport.captureChannels = capture.channels;
  // Widened before the multiplication, so that rate times milliseconds does not overflow 32 bits.
  const auto frames = static_cast<std::uint64_t>(mOptions.rate) * static_cast<std::uint64_t>(mOptions.ms) / 1000;
  // The first stream to run moves the device to the rate, which tarvwdm allows only while the other direction has
  // no stream: the capture stream opens and runs alone, then the render stream joins it at the rate now in effect.
  for (const bool stream : {true, false}) {
    if (service.open(stream, formats[stream]) != STATUS_SUCCESS) {
      mReport.failure = stream ? "the capture stream did not open" : "the render stream did not open";
      service.close();
      return;
    }
    // The audio is queued between opening and running, so the render stream has the signal at hand
    // when it starts.
    if (!stream) {
      mReport.bufferFrames = service.pin(false)->bufferSize() / (render.channels * render.bytes);
      service.play(renderAudio(mOptions.signal, render, frames, mOptions.rate));
    }
    if (service.setState(stream, KSSTATE_RUN) != STATUS_SUCCESS) {
      mReport.failure = stream ? "the capture stream did not run" : "the render stream did not run";
      service.close();
      return;
    }
  }
  // At 48000 Hz and 1000 ms this is 48000 + 24000 = 72000 frames, with a time limit of 1000 + 500
  // + 3000 = 4500 ms.
  const std::uint64_t captureFrames = frames + mOptions.rate * kTailMs / 1000;
  const bool done = service.run(static_cast<ULONG>(captureFrames * capture.channels * capture.bytes),
                                static_cast<ULONG>(mOptions.ms) + kTailMs + kGraceMs);
  // Counters, played bytes and captured bytes are collected while the streams are still open, and
  // also after a timeout, so the report then holds what did arrive.
  const ks::WavePin::Counters recorded = service.pin(true)->counters();
  mReport.framesPlayed = service.playedBytes() / (render.channels * render.bytes);
  mReport.captureOverflowFrames = recorded.overflow / (capture.channels * capture.bytes);
  mReport.recording = hostWords(service.captured(), capture);
  service.close();
  if (!done) {
    mReport.failure = "the streams did not move the signal in time";
  }
}

}  // namespace asiodemo

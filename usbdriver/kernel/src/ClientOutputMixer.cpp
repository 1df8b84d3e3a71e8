#include "kernel/ClientOutputMixer.h"

#include <limits>

#include "codecs/SaturatedMix.h"

namespace {

constexpr ULONGLONG maxSamples = std::numeric_limits<std::int32_t>::max();

struct Destinations {
  std::int32_t* interleaved;
  std::int32_t* const* mono;
  std::int32_t samples;
  std::int32_t frames;
};

template <typename Each>
void forEachDestination(const Destinations& to, Each each) {
  each(to.interleaved, to.samples);
  if (to.mono != nullptr) {
    for (ULONG channel = 0; channel < ClientOutputSource::kMonoChannels; ++channel) {
      if (to.mono[channel] != nullptr) {
        each(to.mono[channel], to.frames);
      }
    }
  }
}

// The first writer copies, every later one adds; without a writer the destinations are cleared.
void mix(const ObjectList& files, const Destinations& to, ULONG readPosition, ULONG channels,
         const ClientOutputSource* onlyFile, void* extraBlock, const SaturatedMixScope& vector) {
  bool written = false;
  {
    ObjectList::Reader reader(files);
    for (LONG index = 0; index < reader.count(); ++index) {
      auto* file = static_cast<ClientOutputSource*>(reader.at(index));
      if (file == nullptr || !file->isStreaming() || (onlyFile != nullptr && file != onlyFile)) {
        continue;
      }
      const SampleCombiner combiner = written ? mixingWith(vector.adder()) : copyingWith(copySamples);
      if (file->readOutput(to.interleaved, to.mono, readPosition, static_cast<ULONG>(to.frames), channels, combiner,
                           extraBlock)) {
        written = true;
      }
    }
  }
  if (!written) {
    forEachDestination(to, [](std::int32_t* samples, std::int32_t count) { clearSamples(samples, count); });
  }
}

// False when there is nothing to mix or the sample count does not fit a sample run.
bool makeDestinations(std::int32_t* destination, std::int32_t* const* mono, ULONG frames, ULONG channels,
                      Destinations* to) {
  const ULONGLONG samples = static_cast<ULONGLONG>(frames) * channels;
  if (destination == nullptr || frames == 0 || samples > maxSamples) {
    return false;
  }
  *to = {destination, mono, static_cast<std::int32_t>(samples), static_cast<std::int32_t>(frames)};
  return true;
}

}  // namespace

void mixClientOutputs(const ObjectList& files, std::int32_t* destination, std::int32_t* const* monoDestinations,
                      ULONG readPosition, ULONG frames, ULONG channels, const ClientOutputSource* onlyFile,
                      void* extraBlock) {
  Destinations to;
  if (!makeDestinations(destination, monoDestinations, frames, channels, &to)) {
    return;
  }
  const SaturatedMixScope vector;
  mix(files, to, readPosition, channels, onlyFile, extraBlock, vector);
  const SampleProcessFn clip = vector.vectorClipShift() != nullptr ? vector.vectorClipShift() : clipShiftSamples24;
  forEachDestination(to, [clip](std::int32_t* samples, std::int32_t count) { clip(samples, count); });
}

void mixClientOutputsUnclipped(const ObjectList& files, std::int32_t* destination, ULONG readPosition, ULONG frames,
                               ULONG channels) {
  Destinations to;
  if (!makeDestinations(destination, nullptr, frames, channels, &to)) {
    return;
  }
  const SaturatedMixScope vector;
  mix(files, to, readPosition, channels, nullptr, nullptr, vector);
}

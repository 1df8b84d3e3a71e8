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

bool servesRuns(const ObjectList::Reader& reader) {
  for (LONG index = 0; index < reader.count(); ++index) {
    const auto* file = static_cast<const ClientOutputSource*>(reader.at(index));
    if (file != nullptr && !file->hasRuns()) {
      return false;
    }
  }
  return true;
}

// Sums the rings of up to four files in one pass: each file's readRuns holds its ring while the next file's read
// runs inside it, and the innermost use mixes. A file's missing frames are silence, which is what the sequential
// mix gives them too (a copying read zeroes them, a mixing one leaves the sum as it is).
class RunGroup final : public ClientOutputSource::RunUser {
 public:
  RunGroup(const Destinations& to, ULONG readPosition, ULONG channels, void* extraBlock, SampleMixFn mixer)
      : mTo(to), mReadPosition(readPosition), mChannels(channels), mpExtraBlock(extraBlock), mMixer(mixer) {}

  bool isFull() const { return mCount == SampleMixRun::kMostSources; }
  void add(ClientOutputSource* file) { mFiles[mCount++] = file; }
  // Mixes the group into the destination (after the groups before it when accumulate) and empties it.
  void mix(bool accumulate, bool clip) {
    mbAccumulate = accumulate;
    mbClip = clip;
    read(0);
    mCount = 0;
  }

  void use(const AudioSMRuns& runs) override {
    const int at = mReading;
    if (at < SampleMixRun::kMostSources) {
      mRuns[at] = runs;
    }
    read(at + 1);
  }

 private:
  void read(int at) {
    if (at >= mCount || at >= SampleMixRun::kMostSources) {
      mixRuns();
      return;
    }
    mReading = at;
    mFiles[at]->readRuns(mReadPosition, static_cast<ULONG>(mTo.frames), mChannels, mpExtraBlock, *this);
  }

  // Walks the frames in spans where every file's run stays the same.
  void mixRuns() const {
    const auto frames = static_cast<std::uint32_t>(mTo.frames);
    std::uint32_t done = 0;
    while (done < frames) {
      SampleMixRun run{mTo.interleaved + std::size_t{done} * mChannels, {}, 0, 0, mbAccumulate, mbClip};
      std::uint32_t next = frames;
      for (int at = 0; at < mCount; ++at) {
        const AudioSMRuns& runs = mRuns[at];
        const std::uint32_t firstEnd = runs.frames[0];
        const std::uint32_t secondEnd = firstEnd + runs.frames[1];
        if (done < firstEnd) {
          run.sources[run.sourceCount++] = runs.samples[0] + std::size_t{done} * mChannels;
          next = firstEnd < next ? firstEnd : next;
        } else if (done < secondEnd) {
          run.sources[run.sourceCount++] = runs.samples[1] + std::size_t{done - firstEnd} * mChannels;
          next = secondEnd < next ? secondEnd : next;
        }
      }
      run.count = static_cast<std::int32_t>((next - done) * mChannels);
      mMixer(run);
      done = next;
    }
  }

  const Destinations mTo;
  const ULONG mReadPosition;
  const ULONG mChannels;
  void* const mpExtraBlock;
  const SampleMixFn mMixer;
  ClientOutputSource* mFiles[SampleMixRun::kMostSources] = {};
  AudioSMRuns mRuns[SampleMixRun::kMostSources];
  int mCount = 0;
  int mReading = 0;
  bool mbAccumulate = false;
  bool mbClip = false;
};

// The mix in groups of four files, in the files' order; the last group clips when asked. Without a streaming file
// the destination is silence.
void mixInGroups(const ObjectList::Reader& reader, const Destinations& to, ULONG readPosition, ULONG channels,
                 const ClientOutputSource* onlyFile, void* extraBlock, SampleMixFn mixer, bool clip) {
  RunGroup group(to, readPosition, channels, extraBlock, mixer);
  bool accumulate = false;
  for (LONG index = 0; index < reader.count(); ++index) {
    auto* file = static_cast<ClientOutputSource*>(reader.at(index));
    if (file == nullptr || !file->isStreaming() || (onlyFile != nullptr && file != onlyFile)) {
      continue;
    }
    if (group.isFull()) {
      group.mix(accumulate, false);
      accumulate = true;
    }
    group.add(file);
  }
  group.mix(accumulate, clip);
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
  const SaturatedMixScope vector(static_cast<std::size_t>(to.samples));
  if (monoDestinations == nullptr) {
    ObjectList::Reader reader(files);
    if (servesRuns(reader)) {
      mixInGroups(reader, to, readPosition, channels, onlyFile, extraBlock, vector.mixer(), true);
      return;
    }
  }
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
  const SaturatedMixScope vector(static_cast<std::size_t>(to.samples));
  {
    ObjectList::Reader reader(files);
    if (servesRuns(reader)) {
      mixInGroups(reader, to, readPosition, channels, nullptr, nullptr, vector.mixer(), false);
      return;
    }
  }
  mix(files, to, readPosition, channels, nullptr, nullptr, vector);
}

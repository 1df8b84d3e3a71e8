/*
 * Checks how client files are mixed into one packet, clipped and shifted by mixClientOutputs or as
 * a plain sum by mixClientOutputsUnclipped. FakeFile delivers a constant sample and records its
 * arguments, while RingFile reads a real AudioSM ring, through readOutput or as runs. Destinations
 * start out with a stale value, so a sample that was not written, or was added where it should be
 * copied, shows up. The tests clear their lists before the files go, because the list's destructor
 * would otherwise reach destroyed objects.
 */
#include "kernel/ClientOutputMixer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "vncore/AudioSM.h"
#include "vncore/AudioSMView.h"

namespace {

constexpr ULONG kFrames = 2;
constexpr ULONG kChannels = 2;
constexpr ULONG kSamples = kFrames * kChannels;

using Samples = std::vector<std::int32_t>;

// A client file whose output ring holds one constant sample value; mono channel 0 gets the same value.
class FakeFile : public ClientOutputSource {
 public:
  FakeFile(std::int32_t value, bool streaming, bool mapped) : mValue(value), mbStreaming(streaming), mbMapped(mapped) {
    // This reference is kept for the file's whole life, on top of the one the list takes and
    // drops.
    addRef();
  }

  bool isStreaming() const override { return mbStreaming; }
  bool readOutput(std::int32_t* destination, std::int32_t* const* monoDestinations, ULONG readPosition, ULONG frames,
                  ULONG channels, SampleCombiner combiner, void* extraBlock) override {
    // Recorded before the mapped test, so the checks on the arguments also hold for a file that
    // then delivers nothing.
    mReadPosition = readPosition;
    mpExtraBlock = extraBlock;
    if (!mbMapped) {
      return false;
    }
    const Samples source(frames * channels, mValue);
    // The mixer picks the combiner, which decides whether these samples replace the destination or
    // are added to it.
    combiner.function(destination, source.data(), static_cast<std::int32_t>(source.size()));
    if (monoDestinations != nullptr && monoDestinations[0] != nullptr) {
      combiner.function(monoDestinations[0], source.data(), static_cast<std::int32_t>(frames));
    }
    return true;
  }

  ULONG mReadPosition = 0;
  void* mpExtraBlock = nullptr;

 private:
  std::int32_t mValue;
  bool mbStreaming;
  bool mbMapped;
};

struct FileSpec {
  std::int32_t value;
  bool streaming = true;
  bool mapped = true;
};

struct MixCase {
  const char* name;
  std::vector<FileSpec> files;
  int onlyFile;  // index into files, -1 for every file
  std::int32_t expected;
};

Samples stale() {
  return Samples(kSamples, 0x12345600);
}

TEST(ClientOutputMixer, MixTable) {
  // The expected value is the sum held to 24 bits and shifted left by 8. 0x100 - 0x40 = 0xC0 gives
  // 0xC000; 0x800000 is held to 0x7FFFFF and gives 0x7FFFFF00; -0x800001 is held to -0x800000 and
  // gives 0x80000000. A wrapping 32-bit sum would fail the cases with 64 clients: the loud one
  // would end at -64 and the quiet one at 0.
  const MixCase cases[] = {
      {"one client", {{0x100}}, -1, 0x10000},
      {"two clients add", {{0x100}, {-0x40}}, -1, 0xC000},
      {"clip high", {{0x400000}, {0x400000}}, -1, 0x7FFFFF00},
      {"clip low", {{-0x400000}, {-0x400001}}, -1, static_cast<std::int32_t>(0x80000000)},
      {"only file", {{0x100}, {0x200}, {0x300}}, 1, 0x20000},
      {"only file that does not stream", {{0x100}, {0x200, false}}, 1, 0},
      {"no client streams", {{0x100, false}, {0x200, false}}, -1, 0},
      {"no client at all", {}, -1, 0},
      {"first client not mapped", {{0x100, true, false}}, -1, 0},
      {"first client not mapped, second plays", {{0x100, true, false}, {0x200}}, -1, 0x20000},
      {"first client not streaming, second plays", {{0x100, false}, {0x200}}, -1, 0x20000},
      {"64 loud clients do not wrap", std::vector<FileSpec>(64, {0x7FFFFFFF}), -1, 0x7FFFFF00},
      {"64 quiet clients do not wrap", std::vector<FileSpec>(64, {-0x7FFFFFFF - 1}), -1,
       static_cast<std::int32_t>(0x80000000)},
  };
  for (const MixCase& c : cases) {
    ObjectList list;
    std::vector<std::unique_ptr<FakeFile>> files;
    for (const FileSpec& spec : c.files) {
      files.push_back(std::make_unique<FakeFile>(spec.value, spec.streaming, spec.mapped));
      ASSERT_TRUE(list.add(files.back().get()));
    }
    // Where the first client is not mapped, the second has to replace this content; adding to it
    // would miss the expected value.
    Samples destination = stale();
    Samples mono0 = stale();
    Samples mono1 = stale();
    // Channel 0 has a mono destination, and the null entries after it stand for channels without
    // one.
    std::int32_t* mono[16] = {mono0.data(), nullptr};
    int extra = 0;
    const ClientOutputSource* only = c.onlyFile >= 0 ? files[c.onlyFile].get() : nullptr;
    mixClientOutputs(list, destination.data(), mono, 77, kFrames, kChannels, only, &extra);
    EXPECT_EQ(destination, Samples(kSamples, c.expected)) << c.name;
    EXPECT_EQ(Samples(mono0.begin(), mono0.begin() + kFrames), Samples(kFrames, c.expected)) << c.name;
    EXPECT_EQ(mono1, stale()) << c.name << ": a mono destination that was not given was touched";
    for (const auto& file : files) {
      // A file the mixer passes over keeps its initial zero and null, so just the files it had to
      // ask are checked.
      if (file->isStreaming() && (only == nullptr || only == file.get())) {
        EXPECT_EQ(file->mReadPosition, 77u) << c.name;
        EXPECT_EQ(file->mpExtraBlock, &extra) << c.name;
      }
    }
    list.clear();
  }
}

TEST(ClientOutputMixer, UnclippedMixesEveryStreamingClientWithoutTheShift) {
  ObjectList list;
  FakeFile a(0x900000, true, true);
  FakeFile b(0x900000, true, true);
  FakeFile absent(0x100, true, false);
  // Added first, so the mixer has to get past a file that delivers nothing and still let the next
  // one replace the stale samples.
  ASSERT_TRUE(list.add(&absent));
  ASSERT_TRUE(list.add(&a));
  ASSERT_TRUE(list.add(&b));
  Samples destination = stale();
  mixClientOutputsUnclipped(list, destination.data(), 5, kFrames, kChannels);
  // 0x900000 twice is 0x1200000, beyond the 24-bit range, and arrives whole: neither the clip nor
  // the shift was applied.
  EXPECT_EQ(destination, Samples(kSamples, 0x1200000));
  EXPECT_EQ(a.mpExtraBlock, nullptr);

  // Leaves just the unmapped file in the list: it streams but delivers nothing, so the packet must
  // come out as zeros.
  list.remove(&a);
  list.remove(&b);
  destination = stale();
  mixClientOutputsUnclipped(list, destination.data(), 5, kFrames, kChannels);
  EXPECT_EQ(destination, Samples(kSamples, 0)) << "the previous packet was left in place";
  list.clear();
}

// A client file reading its output ring as the driver's files do, with underruns counted; with runs it also
// serves the one-pass mix.
class RingFile : public ClientOutputSource {
 public:
  explicit RingFile(bool runs = true, ULONG channels = kChannels) : mbRuns(runs) {
    addRef();
    EXPECT_EQ(mView.init(mBlock.get(), channels, 0, 48000, 0), Core::Result::Success);
  }

  void write(const Samples& interleaved) {
    mView.writeFramesNoOffset(interleaved.data(), nullptr,
                              static_cast<std::uint32_t>(interleaved.size() / mView.getChannelCount()), nullptr);
  }
  // Sets where writing starts, so a test can put a period across the end of the ring.
  void writeAt(std::uint32_t position, const Samples& interleaved) {
    mView.setWritePosition(position);
    write(interleaved);
  }
  void setStreaming(bool streaming) { mbStreaming = streaming; }
  void setMapped(bool mapped) { mbMapped = mapped; }
  bool isStreaming() const override { return mbStreaming; }
  bool readOutput(std::int32_t* destination, std::int32_t* const* monoDestinations, ULONG readPosition, ULONG frames,
                  ULONG, SampleCombiner combiner, void* extraBlock) override {
    if (!mbMapped) {
      return false;
    }
    std::uint32_t cursor = readPosition;
    mView.readFrames(cursor, destination, monoDestinations, frames, combiner, static_cast<std::uint8_t*>(extraBlock),
                     &mUnderruns);
    return true;
  }
  bool hasRuns() const override { return mbRuns; }
  void readRuns(ULONG readPosition, ULONG frames, ULONG, void*, RunUser& user) override {
    std::uint32_t cursor = readPosition;
    // The user is called in both cases; empty runs say here what false says in readOutput.
    user.use(mbMapped ? mView.readRuns(cursor, frames, &mUnderruns) : AudioSMRuns{});
  }

  // Counts missing frames, not failed reads: a ring with nothing written adds 2 for a packet of 2
  // frames.
  volatile std::int32_t mUnderruns = 0;

 private:
  std::unique_ptr<AudioSM> mBlock = std::make_unique<AudioSM>();
  AudioSMView mView;
  bool mbRuns;
  bool mbStreaming = true;
  bool mbMapped = true;
};

TEST(ClientOutputMixer, AClientThatUnderrunsKeepsWhatTheOthersMixed) {
  ObjectList list;
  FakeFile full(0x100, true, true);
  RingFile late;
  RingFile first;
  ASSERT_TRUE(list.add(&full));
  ASSERT_TRUE(list.add(&late));
  // One frame of two channels, half of the packet that is read below.
  late.write({0x7FFFFFF0, 0x20});
  Samples destination = stale();
  mixClientOutputsUnclipped(list, destination.data(), 0, kFrames, kChannels);
  // 0x100 + 0x7FFFFFF0 would pass the 32-bit maximum and stops at 0x7FFFFFFF, while 0x100 + 0x20
  // gives 0x120. The second frame is missing from late and keeps the 0x100 of full.
  EXPECT_EQ(destination, Samples({0x7FFFFFFF, 0x120, 0x100, 0x100})) << "the missing frame was not left as mixed";
  EXPECT_EQ(late.mUnderruns, 1);

  list.clear();
  ASSERT_TRUE(list.add(&first));
  destination = stale();
  mixClientOutputsUnclipped(list, destination.data(), 0, kFrames, kChannels);
  EXPECT_EQ(destination, Samples(kSamples, 0)) << "the first reader copies: what it misses is silence";
  EXPECT_EQ(first.mUnderruns, 2);
  list.clear();
}

// The one-pass mix over files that serve runs against the same files read one after another through readOutput:
// the same samples, byte for byte, and the same underruns, for ring wraps, late writers, files that do not stream
// or have no ring, more files than one pass takes, and one file alone.
TEST(ClientOutputMixer, OnePassMixMatchesTheMixFileByFile) {
  constexpr ULONG kWideChannels = 6;
  constexpr ULONG kPeriod = 40;
  constexpr std::uint32_t kRingFrames = AudioSM::MaxRingFrames;  // what a ring of 6 channels holds
  // A fixed seed makes a failing round repeatable.
  std::mt19937 generator(9);
  const auto period = [&](std::uint32_t frames, bool loud) {
    Samples samples(std::size_t{frames} * kWideChannels);
    for (std::int32_t& sample : samples) {
      // In loud periods about one sample in three spans the full 32-bit range, enough to drive
      // sums into saturation. The others lie between -0x800000 and 0x7FFFFF.
      sample = loud && generator() % 3 == 0 ? static_cast<std::int32_t>(generator())
                                            : static_cast<std::int32_t>(generator() % 0x1000000) - 0x800000;
    }
    return samples;
  };
  for (int round = 0; round < 24; ++round) {
    // Runs from 1 to 9 files, so the special cases at index 1 to 4 come in as the list grows.
    const int fileCount = 1 + round % 9;
    const bool loud = round % 2 == 1;
    // Every third round starts 13 frames before the end of the ring, so a period of 40 frames
    // splits into 13 and 27.
    const std::uint32_t readAt = round % 3 == 0 ? kRingFrames - 13 : 1000 + 7 * static_cast<std::uint32_t>(round);
    std::vector<std::unique_ptr<RingFile>> byRuns;
    std::vector<std::unique_ptr<RingFile>> byReads;
    ObjectList runList;
    ObjectList readList;
    for (int at = 0; at < fileCount; ++at) {
      // File 1 writes 20 of the 40 frames, and file 2 writes none in every fourth round; the
      // others write the whole period.
      const std::uint32_t written = at == 1 ? kPeriod / 2 : at == 2 && round % 4 == 0 ? 0 : kPeriod;
      // Drawn once for both sets, since a second call would advance the generator and give the
      // twins different samples.
      const Samples samples = period(written, loud);
      for (auto* files : {&byRuns, &byReads}) {
        // The flag is true for byRuns alone, so hasRuns is the one difference between the twins.
        files->push_back(std::make_unique<RingFile>(files == &byRuns, kWideChannels));
        files->back()->writeAt(readAt, samples);
        // File 3 never streams, and file 4 streams but has no ring to read.
        files->back()->setStreaming(at != 3);
        files->back()->setMapped(at != 4);
      }
      ASSERT_TRUE(runList.add(byRuns.back().get()));
      ASSERT_TRUE(readList.add(byReads.back().get()));
    }
    // Matters in rounds 4 and 14, as odd rounds take the unclipped mix, which has no such
    // argument. Round 4 picks file 4, the one without a ring, and round 14 picks file 5, which
    // plays.
    const int only = round % 5 == 4 ? fileCount - 1 : -1;
    Samples mixed(std::size_t{kPeriod} * kWideChannels, 0x12345600);
    // Both start from the same stale content, so a sample left untouched by just one of the mixes
    // makes them differ.
    Samples expected = mixed;
    if (round % 2 == 0) {
      mixClientOutputs(runList, mixed.data(), nullptr, readAt, kPeriod, kWideChannels,
                       only >= 0 ? byRuns[only].get() : nullptr, nullptr);
      mixClientOutputs(readList, expected.data(), nullptr, readAt, kPeriod, kWideChannels,
                       only >= 0 ? byReads[only].get() : nullptr, nullptr);
    } else {
      mixClientOutputsUnclipped(runList, mixed.data(), readAt, kPeriod, kWideChannels);
      mixClientOutputsUnclipped(readList, expected.data(), readAt, kPeriod, kWideChannels);
    }
    ASSERT_EQ(mixed, expected) << "round " << round << " with " << fileCount << " files";
    for (int at = 0; at < fileCount; ++at) {
      EXPECT_EQ(byRuns[at]->mUnderruns, byReads[at]->mUnderruns) << "round " << round << " file " << at;
    }
    runList.clear();
    readList.clear();
  }
}

TEST(ClientOutputMixer, NothingHappensWithoutFramesOrDestination) {
  ObjectList list;
  FakeFile file(0x100, true, true);
  ASSERT_TRUE(list.add(&file));
  Samples destination = stale();
  // With no frames or no destination the mixer returns without writing, so the stale samples stay;
  // a packet with frames but no clients is zeroed instead.
  mixClientOutputs(list, destination.data(), nullptr, 0, 0, kChannels, nullptr, nullptr);
  mixClientOutputs(list, nullptr, nullptr, 0, kFrames, kChannels, nullptr, nullptr);
  mixClientOutputsUnclipped(list, destination.data(), 0, 0, kChannels);
  EXPECT_EQ(destination, stale());
  list.clear();
}

}  // namespace

// tarvusb's output mix as it lands: mixClientOutputs over 4 streaming clients, each reading one period
// (256 frames of 32 channels) out of its own AudioSM ring, summed with saturation in the order of the files and
// clipped to 24 bits and shifted, in one pass over the four rings. Against memcpy of the same bytes (the 4
// client periods into the destination) between page-aligned buffers: counter x_memcpy.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "BaselineRatio.h"
#include "PageBuffer.h"
#include "kernel/ClientOutputMixer.h"
#include "vncore/AudioSM.h"
#include "vncore/AudioSMView.h"

namespace {

constexpr std::uint32_t kPeriodFrames = 256;
constexpr std::uint32_t kChannels = 32;
constexpr std::size_t kPeriodSamples = std::size_t{kPeriodFrames} * kChannels;
constexpr std::size_t kPeriodBytes = kPeriodSamples * sizeof(std::int32_t);
constexpr int kClients = 4;

// A streaming client whose output ring always holds the next period.
class RingClient : public ClientOutputSource {
 public:
  explicit RingClient(const PageBuffer<std::int32_t>& period) : mBlock(1) {
    addRef();
    mView.init(mBlock.data(), kChannels, 0, 48000, 0);
    for (std::uint32_t written = 0; written < mView.geometry().mRingFrames; written += kPeriodFrames) {
      mView.writeFramesNoOffset(period.data(), nullptr, kPeriodFrames, nullptr);
    }
  }

  bool isStreaming() const override { return true; }
  bool readOutput(std::int32_t* destination, std::int32_t* const* monoDestinations, ULONG readPosition, ULONG frames,
                  ULONG, SampleCombiner combiner, void* extraBlock) override {
    std::uint32_t cursor = readPosition;
    mView.setWritePosition(readPosition + frames);
    mView.readFrames(cursor, destination, monoDestinations, frames, combiner, static_cast<std::uint8_t*>(extraBlock),
                     &mUnderruns);
    return true;
  }
  bool hasRuns() const override { return true; }
  void readRuns(ULONG readPosition, ULONG frames, ULONG, void*, RunUser& user) override {
    std::uint32_t cursor = readPosition;
    mView.setWritePosition(readPosition + frames);
    user.use(mView.readRuns(cursor, frames, &mUnderruns));
  }

 private:
  PageBuffer<AudioSM> mBlock;
  AudioSMView mView;
  volatile std::int32_t mUnderruns = 0;
};

void fillPeriod(PageBuffer<std::int32_t>& samples) {
  for (std::size_t i = 0; i < samples.size(); ++i) {
    samples[i] = static_cast<std::int32_t>((i * 2654435761u) & 0xFFFFFF) - 0x800000;
  }
}

void BM_MixClientOutputsFourClients(benchmark::State& state) {
  PageBuffer<std::int32_t> period(kPeriodSamples);
  fillPeriod(period);
  ObjectList files;
  std::vector<std::unique_ptr<RingClient>> clients;
  std::vector<std::unique_ptr<PageBuffer<std::int32_t>>> copies;
  for (int client = 0; client < kClients; ++client) {
    clients.push_back(std::make_unique<RingClient>(period));
    files.add(clients.back().get());
    copies.push_back(std::make_unique<PageBuffer<std::int32_t>>(kPeriodSamples));
    std::memcpy(copies.back()->data(), period.data(), kPeriodBytes);
  }
  PageBuffer<std::int32_t> mix(kPeriodSamples);
  ULONG position = 0;
  runAgainstBaseline(
      state, "memcpy",
      [&] {
        mixClientOutputs(files, mix.data(), nullptr, position, kPeriodFrames, kChannels, nullptr, nullptr);
        position += kPeriodFrames;
        benchmark::DoNotOptimize(mix.data());
      },
      [&] {
        for (const auto& copy : copies) {
          std::memcpy(mix.data(), copy->data(), kPeriodBytes);
          benchmark::ClobberMemory();
        }
        benchmark::DoNotOptimize(mix.data());
      });
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kPeriodSamples * kClients));
  files.clear();
}
BENCHMARK(BM_MixClientOutputsFourClients)->UseManualTime();

}  // namespace

// The isochronous converters over one chunk of frames, in frames per second, each against memcpy of
// its destination bytes between page-aligned buffers (counter x_memcpy).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "BaselineRatio.h"
#include "PageBuffer.h"
#include "codecs/IsoCodecs.h"

namespace {

constexpr std::uint32_t kFrames = 480;

// Sizes of one frame; the plain converters run 8 channels per frame.
struct Converter {
  const char* mName;
  IsoCodecFn mFn;
  std::uint32_t mCountPerFrame;  // device bytes (input converters) or device samples (output converters)
  std::uint32_t mSourceFrameBytes;
  std::uint32_t mDestinationFrameBytes;
};

const Converter kConverters[] = {
    {"usbDecode16", usbDecode16, 16, 16, 32},
    {"usbDecode16MonoToStereo", usbDecode16MonoToStereo, 2, 2, 8},
    {"usbDecode24", usbDecode24, 24, 24, 32},
    {"usbDecode24_HLM", usbDecode24_HLM, 24, 24, 32},
    {"usbDecode24_HML", usbDecode24_HML, 24, 24, 32},
    {"usbDecode24Expand2To4", usbDecode24Expand2To4, 6, 6, 16},
    {"usbDecode24Expand2To6", usbDecode24Expand2To6, 6, 6, 24},
    {"usbDecode24Expand4To6", usbDecode24Expand4To6, 12, 12, 24},
    {"usbDecode32Msb", usbDecode32Msb, 32, 32, 32},
    {"usbDecode32", usbDecode32, 32, 32, 32},
    {"usbEncode16", usbEncode16, 8, 32, 16},
    {"usbEncode16Block4", usbEncode16Block4, 8, 32, 16},
    {"usbEncode24STD", usbEncode24STD, 8, 32, 24},
    {"usbEncode24STD_Swap", usbEncode24STD_Swap, 8, 32, 24},
    {"usbEncode24_HLM", usbEncode24_HLM, 8, 32, 24},
    {"usbEncode24_HML", usbEncode24_HML, 8, 32, 24},
    {"usbEncode24Map4To2", usbEncode24Map4To2, 2, 16, 6},
    {"usbEncode24Map4To4Dup12", usbEncode24Map4To4Dup12, 4, 16, 12},
    {"usbEncode24Map4To4Swap", usbEncode24Map4To4Swap, 4, 16, 12},
    {"usbEncode24Map4To4Dup34", usbEncode24Map4To4Dup34, 4, 16, 12},
    {"usbEncode24Map6To2", usbEncode24Map6To2, 2, 24, 6},
    {"usbEncode24Map6To4", usbEncode24Map6To4, 4, 24, 12},
    {"usbEncode32Msb", usbEncode32Msb, 8, 32, 32},
    {"usbEncode32", usbEncode32, 8, 32, 32},
};

void convertChunk(benchmark::State& state, const Converter& converter) {
  PageBuffer<std::uint8_t> source(converter.mSourceFrameBytes * kFrames);
  for (std::size_t i = 0; i < source.size(); ++i) {
    source[i] = static_cast<std::uint8_t>(i * 37 + 11);
  }
  PageBuffer<std::uint8_t> destination(converter.mDestinationFrameBytes * kFrames);
  PageBuffer<std::uint8_t> copySource(destination.size());
  const IsoCodecArgs args{destination.data(), source.data(), converter.mCountPerFrame * kFrames,
                          static_cast<std::uint32_t>(destination.size())};
  runAgainstBaseline(
      state, "memcpy", [&] { benchmark::DoNotOptimize(converter.mFn(&args)); },
      [&] {
        std::memcpy(destination.data(), copySource.data(), destination.size());
        benchmark::DoNotOptimize(destination.data());
      });
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kFrames));
  state.SetLabel("frames/s");
}

const bool kRegistered = [] {
  for (const Converter& converter : kConverters) {
    benchmark::RegisterBenchmark((std::string("BM_IsoConverter/") + converter.mName).c_str(), convertChunk, converter)
        ->UseManualTime();
  }
  return true;
}();

}  // namespace

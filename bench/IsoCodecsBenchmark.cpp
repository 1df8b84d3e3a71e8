// The isochronous converters of every set this processor runs over one chunk of frames, in frames per second,
// each against memcpy of its destination bytes between page-aligned buffers (counter x_memcpy: the converter's
// time over memcpy's). The driver runs the SSSE3 set where the processor has SSSE3, else the SSE2 set (64-bit).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "BaselineRatio.h"
#include "PageBuffer.h"
#include "codecs/IsoCodecSets.h"

namespace {

// At 480 frames a chunk, usbDecode24 reads 24 * 480 = 11520 bytes and writes 32 * 480 = 15360.
constexpr std::uint32_t kFrames = 480;

// Sizes of one frame; the plain converters run 8 channels per frame.
struct Converter {
  const char* mName;
  unsigned mConverter;
  // The unit depends on the direction. The decode rows repeat mSourceFrameBytes here, while the
  // encode rows count samples of 2, 3 or 4 bytes: usbEncode24Map4To2 has 2 samples for its 6
  // destination bytes.
  std::uint32_t mCountPerFrame;  // device bytes (input converters) or device samples (output converters)
  std::uint32_t mSourceFrameBytes;
  std::uint32_t mDestinationFrameBytes;
};

// A new row must keep its three sizes consistent, because convertChunk allocates both buffers from
// them and passes the codec the count from the same row.
const Converter kConverters[] = {
    {"usbDecode16", IsoConverter::kDecode16, 16, 16, 32},
    {"usbDecode16MonoToStereo", IsoConverter::kDecode16MonoToStereo, 2, 2, 8},
    {"usbDecode24", IsoConverter::kDecode24, 24, 24, 32},
    {"usbDecode24_HLM", IsoConverter::kDecode24_HLM, 24, 24, 32},
    {"usbDecode24_HML", IsoConverter::kDecode24_HML, 24, 24, 32},
    {"usbDecode24Expand2To4", IsoConverter::kDecode24Expand2To4, 6, 6, 16},
    {"usbDecode24Expand2To6", IsoConverter::kDecode24Expand2To6, 6, 6, 24},
    {"usbDecode24Expand4To6", IsoConverter::kDecode24Expand4To6, 12, 12, 24},
    {"usbDecode32Msb", IsoConverter::kDecode32Msb, 32, 32, 32},
    {"usbDecode32", IsoConverter::kDecode32, 32, 32, 32},
    {"usbEncode16", IsoConverter::kEncode16, 8, 32, 16},
    {"usbEncode16Block4", IsoConverter::kEncode16Block4, 8, 32, 16},
    {"usbEncode24STD", IsoConverter::kEncode24STD, 8, 32, 24},
    {"usbEncode24STD_Swap", IsoConverter::kEncode24STD_Swap, 8, 32, 24},
    {"usbEncode24_HLM", IsoConverter::kEncode24_HLM, 8, 32, 24},
    {"usbEncode24_HML", IsoConverter::kEncode24_HML, 8, 32, 24},
    {"usbEncode24Map4To2", IsoConverter::kEncode24Map4To2, 2, 16, 6},
    {"usbEncode24Map4To4Dup12", IsoConverter::kEncode24Map4To4Dup12, 4, 16, 12},
    {"usbEncode24Map4To4Swap", IsoConverter::kEncode24Map4To4Swap, 4, 16, 12},
    {"usbEncode24Map4To4Dup34", IsoConverter::kEncode24Map4To4Dup34, 4, 16, 12},
    {"usbEncode24Map6To2", IsoConverter::kEncode24Map6To2, 2, 24, 6},
    {"usbEncode24Map6To4", IsoConverter::kEncode24Map6To4, 4, 24, 12},
    {"usbEncode32Msb", IsoConverter::kEncode32Msb, 8, 32, 32},
    {"usbEncode32", IsoConverter::kEncode32, 8, 32, 32},
};

void convertChunk(benchmark::State& state, const Converter& converter, const IsoCodecSet* set) {
  // The enumerator is the index into the set, so one row of the table reaches the same converter
  // in each set.
  const IsoCodecFn codec = (*set)[converter.mConverter];
  PageBuffer<std::uint8_t> source(converter.mSourceFrameBytes * kFrames);
  // The factor 37 is odd, so the bytes run through all 256 values before they repeat: 11, 48, 85
  // and so on.
  for (std::size_t i = 0; i < source.size(); ++i) {
    source[i] = static_cast<std::uint8_t>(i * 37 + 11);
  }
  PageBuffer<std::uint8_t> destination(converter.mDestinationFrameBytes * kFrames);
  // The baseline moves the destination's size, not the source's. For usbEncode24Map6To2 that is 6
  // * 480 = 2880 bytes, although the converter reads 24 * 480 = 11520.
  PageBuffer<std::uint8_t> copySource(destination.size());
  const IsoCodecArgs args{destination.data(), source.data(), converter.mCountPerFrame * kFrames,
                          static_cast<std::uint32_t>(destination.size())};
  runAgainstBaseline(
      state, "memcpy", [&] { benchmark::DoNotOptimize(codec(&args)); },
      [&] {
        std::memcpy(destination.data(), copySource.data(), destination.size());
        benchmark::DoNotOptimize(destination.data());
      });
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kFrames));
  state.SetLabel("frames/s");
}

// The initialiser runs before main, so the benchmarks are registered when the library starts
// running them. It reads kConverters, which therefore has to stay above it in this file.
const bool kRegistered = [] {
  std::vector<std::pair<const char*, const IsoCodecSet*>> sets{{"portable", &portableIsoCodecs()}};
#if defined(__i386__) || defined(__x86_64__)
  // __builtin_cpu_supports reads data that this call fills in. Calling it here keeps the tests
  // below independent of the order in which static initialisers run.
  __builtin_cpu_init();
  // A set is added only when the processor reports its instructions, since running it elsewhere
  // would end in an illegal instruction.
  if (__builtin_cpu_supports("sse2")) {
    sets.emplace_back("sse2", &sse2IsoCodecs());
  }
  if (__builtin_cpu_supports("ssse3")) {
    sets.emplace_back("ssse3", &ssse3IsoCodecs());
  }
#endif
  for (const Converter& converter : kConverters) {
    for (const auto& [setName, set] : sets) {
      // Names read like BM_IsoConverter/usbDecode16/portable, so a filter can pick a converter or
      // a set. The library keeps copies of the name, the row and the set pointer, so the local
      // vector may go away before the benchmarks run.
      benchmark::RegisterBenchmark((std::string("BM_IsoConverter/") + converter.mName + "/" + setName).c_str(),
                                   convertChunk, converter, set)
          ->UseManualTime();
    }
  }
  return true;
}();

}  // namespace

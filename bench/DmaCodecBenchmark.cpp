// Every entry of the codec table in every implementation set that has a member for it, side by side,
// called as the streaming paths call them: through a table that initDmaCodecs filled for the set, the
// save hook before and the restore hook after each batch of 8 blocks, one record on the stack with
// source and destination advanced per block. Beside them a memcpy of the same output bytes.
//
// Reported as host samples per second, as a multiple of the real-time need of the entry's own host
// channels at 96 kHz, and (x_portable, the other sets) as a multiple of the portable member's rate for the
// same entry in the same run; a summary per entry against memcpy closes the output (CodecRatioReporter.h).
// On a shared machine, repeat with --benchmark_repetitions=9 --benchmark_enable_random_interleaving=true
// and read the medians.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "CodecRatioReporter.h"
#include "PageBuffer.h"
#include "codecs/DmaCodecHooks.h"
#include "codecs/DmaCodecSets.h"
#include "codecs/PortableDmaCodecs.h"

namespace {

constexpr double kRealTimeFramesPerSecond = 96000.0;
// Blocks per batch, as the bulk input delivery converts them.
constexpr std::size_t kBatchBlocks = 8;

struct CodecSet {
  const char* name;
  ULONG mode;
  // The set's own member of an entry, null where the set has none.
  DmaCodecFn (*member)(ULONG entry);
  DmaCodecTable table;
  // Fills the table where initDmaCodecs gives no mode for the set alone.
  void (*fill)(DmaCodecTable& table) = nullptr;
};

CodecSet& portableSet() {
  static CodecSet set{"portable", DmaCodecMode::kPortable, [](ULONG entry) { return portableDmaCodecs()[entry]; }, {}};
  return set;
}

#if defined(__i386__)
CodecSet& x86Set() {
  static CodecSet set{"x86",
                      DmaCodecMode::kPlainX86,
                      [](ULONG entry) {
                        const DmaCodecFn member = x86DmaCodecs()[entry];
                        return member != portableDmaCodecs()[entry] ? member : nullptr;
                      },
                      {}};
  return set;
}

CodecSet& mmxSet() {
  static CodecSet set{"mmx", DmaCodecMode::kFastest, [](ULONG entry) { return mmxDmaCodecs()[entry]; }, {}};
  return set;
}
#endif

#if defined(__x86_64__)
// The vector sets with the empty hooks that a 64-bit table has.
template <const DmaCodecSet& (*kSet)()>
void fillWith(DmaCodecTable& table) {
  table.setHooks(emptyFunction, emptyFunction);
  table.install(kSet());
}

CodecSet& sse2Set() {
  static CodecSet set{
      "sse2", DmaCodecMode::kFastest, [](ULONG entry) { return sse2DmaCodecs()[entry]; }, {}, fillWith<sse2DmaCodecs>};
  return set;
}

CodecSet& gfniSet() {
  static CodecSet set{
      "gfni", DmaCodecMode::kFastest, [](ULONG entry) { return gfniDmaCodecs()[entry]; }, {}, fillWith<gfniDmaCodecs>};
  return set;
}

CodecSet& ssse3Set() {
  static CodecSet set{"ssse3",
                      DmaCodecMode::kFastest,
                      [](ULONG entry) { return ssse3DmaCodecs()[entry]; },
                      {},
                      fillWith<ssse3DmaCodecs>};
  return set;
}
#endif

// The sets of this build, each with its table filled by initDmaCodecs with the real probe; the MMX/SSE
// set only where the processor has the SSE integer instructions, the SSSE3 and GFNI sets only where it has
// them. The driver runs the last set of this list.
std::vector<CodecSet*> codecSets() {
  std::vector<CodecSet*> sets{&portableSet()};
#if defined(__x86_64__)
  sets.push_back(&sse2Set());
  __builtin_cpu_init();
  if (__builtin_cpu_supports("ssse3")) {
    sets.push_back(&ssse3Set());
    if (__builtin_cpu_supports("gfni")) {
      sets.push_back(&gfniSet());
    }
  }
#endif
#if defined(__i386__)
  sets.push_back(&x86Set());
  if (isProcessorFeaturePresent(ProcessorFeature::kSseInteger) != 0) {
    sets.push_back(&mmxSet());
  }
#endif
  for (CodecSet* set : sets) {
    if (set->fill != nullptr) {
      set->fill(set->table);
    } else {
      initDmaCodecs(set->table, set->mode, isProcessorFeaturePresent);
    }
  }
  return sets;
}

bool isDecoder(ULONG entry) {
  return entry <= 2 || (entry >= 6 && entry <= 21);
}

bool isInterruptEncoder(ULONG entry) {
  return (entry >= 26 && entry <= 29) || entry == 39;
}

// Host channels of every entry: decoders 0..2 and encoders 3..5 8, 16, 32; then the bit-sliced decoders
// 2..32, the encoders 2..8, the interrupt encoders 6, 8, 10, 16, the encoders 10..16, the output-mode
// encoders 8 and the Orvista ones 10.
constexpr ULONG kHostChannels[DmaCodecEntry::kCount] = {
    8,  16, 32, 8, 16, 32, 2, 4, 6,  8,  10, 12, 14, 16, 18, 20, 22, 24, 26, 28,
    30, 32, 2,  4, 6,  8,  6, 8, 10, 16, 10, 12, 14, 16, 8,  8,  8,  8,  10, 10,
};

// Bytes per call, host samples per call and host channels of one entry.
struct Shape {
  std::size_t inputBytes;
  std::size_t outputBytes;
  std::size_t hostSamples;
  ULONG channels;
};

Shape shapeOf(ULONG entry) {
  const ULONG count = portableDmaCodecs()[entry](nullptr);
  if (isDecoder(entry)) {
    return {512, 4 * std::size_t{count}, count, kHostChannels[entry]};
  }
  return {count, isInterruptEncoder(entry) ? 964u : 480u, count / 4u, kHostChannels[entry]};
}

void fillRandom(PageBuffer<std::uint8_t>& bytes) {
  std::mt19937 generator(42);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    bytes[i] = static_cast<std::uint8_t>(generator());
  }
}

void setRates(benchmark::State& state, const Shape& shape) {
  const double samples = static_cast<double>(state.iterations() * kBatchBlocks * shape.hostSamples);
  state.SetItemsProcessed(static_cast<std::int64_t>(samples));
  state.counters["x_realtime_96k"] =
      benchmark::Counter(samples / (kRealTimeFramesPerSecond * shape.channels), benchmark::Counter::kIsRate);
}

void runCodec(benchmark::State& state, const CodecSet* set, ULONG entry) {
  const Shape shape = shapeOf(entry);
  PageBuffer<std::uint8_t> source(kBatchBlocks * shape.inputBytes);
  fillRandom(source);
  PageBuffer<std::uint8_t> destination(kBatchBlocks * shape.outputBytes);
  const DmaCodecTable& table = set->table;
  ULONG carry = 0;
  for (auto _ : state) {
    BYTE scratchArea[kDmaCodecHookScratchBytes];
    DmaCodecArgs args{};
    args.mpSource = source.data();
    args.mpDestination = destination.data();
    table.saveHook()(scratchArea);
    for (std::size_t block = 0; block < kBatchBlocks; ++block) {
      args.mpCarry = &carry;
      table.codec(entry)(&args);
      args.mpSource = static_cast<const std::uint8_t*>(args.mpSource) + shape.inputBytes;
      args.mpDestination = static_cast<std::uint8_t*>(args.mpDestination) + shape.outputBytes;
    }
    table.restoreHook()(scratchArea);
    benchmark::DoNotOptimize(destination.data());
    benchmark::ClobberMemory();
  }
  setRates(state, shape);
}

void runMemcpy(benchmark::State& state, ULONG entry) {
  const Shape shape = shapeOf(entry);
  PageBuffer<std::uint8_t> source(kBatchBlocks * shape.outputBytes);
  fillRandom(source);
  PageBuffer<std::uint8_t> destination(kBatchBlocks * shape.outputBytes);
  for (auto _ : state) {
    for (std::size_t block = 0; block < kBatchBlocks; ++block) {
      std::memcpy(destination.data() + block * shape.outputBytes, source.data() + block * shape.outputBytes,
                  shape.outputBytes);
    }
    benchmark::DoNotOptimize(destination.data());
    benchmark::ClobberMemory();
  }
  setRates(state, shape);
}

std::string entryName(ULONG entry) {
  char name[32];
  std::snprintf(name, sizeof(name), "entry%02u_%s", static_cast<unsigned>(entry),
                isDecoder(entry) ? "decode" : "encode");
  return name;
}

// Registers every codec and memcpy run; returns the names of the sets, the portable one first.
std::vector<std::string> registerBenchmarks() {
  const std::vector<CodecSet*> sets = codecSets();
  for (ULONG entry = 0; entry < DmaCodecEntry::kCount; ++entry) {
    for (const CodecSet* set : sets) {
      if (set->member(entry) != nullptr) {
        benchmark::RegisterBenchmark(("DmaCodec/" + entryName(entry) + "/" + set->name).c_str(), runCodec, set, entry);
      }
    }
    benchmark::RegisterBenchmark(("Memcpy/" + entryName(entry)).c_str(), runMemcpy, entry);
  }
  std::vector<std::string> names;
  for (const CodecSet* set : sets) {
    names.push_back(set->name);
  }
  return names;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
    return 1;
  }
  CodecRatioReporter reporter("DmaCodec", "Memcpy", registerBenchmarks());
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}

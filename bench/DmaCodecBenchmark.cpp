// Every entry of the portable codec set, called through the codec table as the streaming paths call
// it (one record on the stack, source and destination advanced per block), beside a memcpy of the same
// output bytes. Reported as host samples per second and as a multiple of the real-time need of
// 16 channels at 96 kHz.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "codecs/DmaCodecTable.h"
#include "codecs/PortableDmaCodecs.h"

namespace {

constexpr double kRealTimeSamplesPerSecond = 96000.0 * 16;
// Blocks per batch, as the bulk input delivery converts them.
constexpr std::size_t kBatchBlocks = 8;

const DmaCodecTable& table() {
  static const DmaCodecTable filled = [] {
    DmaCodecTable codecs;
    codecs.install(portableDmaCodecs());
    return codecs;
  }();
  return filled;
}

bool isDecoder(ULONG entry) {
  return entry <= 2 || (entry >= 6 && entry <= 21);
}

bool isInterruptEncoder(ULONG entry) {
  return (entry >= 26 && entry <= 29) || entry == 39;
}

// Bytes per call and host samples per call of one entry.
struct Shape {
  std::size_t inputBytes;
  std::size_t outputBytes;
  std::size_t hostSamples;
};

Shape shapeOf(ULONG entry) {
  const ULONG count = table().codec(entry)(nullptr);
  if (isDecoder(entry)) {
    return {512, 4 * std::size_t{count}, count};
  }
  return {count, isInterruptEncoder(entry) ? 964u : 480u, count / 4u};
}

std::vector<std::uint8_t> randomBytes(std::size_t count) {
  std::mt19937 generator(42);
  std::vector<std::uint8_t> bytes(count);
  for (auto& byte : bytes) {
    byte = static_cast<std::uint8_t>(generator());
  }
  return bytes;
}

void setRates(benchmark::State& state, const Shape& shape) {
  const double samples = static_cast<double>(state.iterations() * kBatchBlocks * shape.hostSamples);
  state.SetItemsProcessed(static_cast<std::int64_t>(samples));
  state.counters["x_realtime_96k_16ch"] =
      benchmark::Counter(samples / kRealTimeSamplesPerSecond, benchmark::Counter::kIsRate);
}

void runCodec(benchmark::State& state, ULONG entry) {
  const Shape shape = shapeOf(entry);
  const std::vector<std::uint8_t> source = randomBytes(kBatchBlocks * shape.inputBytes);
  std::vector<std::uint8_t> destination(kBatchBlocks * shape.outputBytes);
  ULONG carry = 0;
  for (auto _ : state) {
    DmaCodecArgs args{};
    args.mpSource = source.data();
    args.mpDestination = destination.data();
    for (std::size_t block = 0; block < kBatchBlocks; ++block) {
      args.mpCarry = &carry;
      table().codec(entry)(&args);
      args.mpSource = static_cast<const std::uint8_t*>(args.mpSource) + shape.inputBytes;
      args.mpDestination = static_cast<std::uint8_t*>(args.mpDestination) + shape.outputBytes;
    }
    benchmark::DoNotOptimize(destination.data());
    benchmark::ClobberMemory();
  }
  setRates(state, shape);
}

void runMemcpy(benchmark::State& state, ULONG entry) {
  const Shape shape = shapeOf(entry);
  const std::vector<std::uint8_t> source = randomBytes(kBatchBlocks * shape.outputBytes);
  std::vector<std::uint8_t> destination(kBatchBlocks * shape.outputBytes);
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

std::string benchmarkName(const char* kind, ULONG entry) {
  char name[64];
  std::snprintf(name, sizeof(name), "%s/entry%02u_%s", kind, static_cast<unsigned>(entry),
                isDecoder(entry) ? "decode" : "encode");
  return name;
}

const bool kRegistered = [] {
  for (ULONG entry = 0; entry < DmaCodecEntry::kCount; ++entry) {
    benchmark::RegisterBenchmark(benchmarkName("DmaCodec", entry).c_str(), runCodec, entry);
    benchmark::RegisterBenchmark(benchmarkName("Memcpy", entry).c_str(), runMemcpy, entry);
  }
  return true;
}();

}  // namespace

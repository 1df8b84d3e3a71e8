// Copy and mix callbacks over arrays of 32-bit samples, and the in-place processors.
//
// Arithmetic that can wrap or shift negative values is done on unsigned 32-bit values. A count
// of 0 or less does nothing.
#pragma once

#include <cstdint>

// destination, source, count of samples.
using SampleArrayFn = void (*)(std::int32_t* destination, const std::int32_t* source, std::int32_t count);
// A sample routine and what it does with its destination: a mixing routine adds into it, any
// other overwrites it. Readers that skip missing samples need to know which.
struct SampleCombiner {
  SampleArrayFn function = nullptr;
  bool mixes = false;
};
constexpr SampleCombiner copyingWith(SampleArrayFn function) {
  return {function, false};
}
constexpr SampleCombiner mixingWith(SampleArrayFn function) {
  return {function, true};
}
// samples, count.
using SampleProcessFn = void (*)(std::int32_t* samples, std::int32_t count);

// destination[i] = source[i], one block copy.
void copySamples(std::int32_t* destination, const std::int32_t* source, std::int32_t count);
// destination[i] += source[i], wrapping, no clipping: the mixing member.
void addSamples(std::int32_t* destination, const std::int32_t* source, std::int32_t count);
// destination[i] = source[i] << 8: 24-bit right-justified to 32-bit left-justified.
void shiftSamplesLeft8(std::int32_t* destination, const std::int32_t* source, std::int32_t count);
// destination[i] = 0; the source is ignored.
void sampleZero(std::int32_t* destination, const std::int32_t* source, std::int32_t count);

void clearSamples(std::int32_t* samples, std::int32_t count);
// The identity member of the family.
void keepSamples(std::int32_t* samples, std::int32_t count);
// Clips to -0x800000..0x7FFFFF and shifts left by 8 (below: 0x80000000, above: 0x7FFFFF00).
void clipShiftSamples24(std::int32_t* samples, std::int32_t count);

/*
 * Block operations on arrays of 32-bit samples: copying, mixing, clearing and scaling up by 8
 * bits. A count of zero or less does nothing.
 */
#include "vncore/SampleArray.h"

#include <cstring>

namespace {

// The callers compute in unsigned arithmetic, where overflow wraps instead of being undefined:
// 0x7FFFFFFF plus 1 becomes the lowest negative value.
std::int32_t wrapped(std::uint32_t value) {
  return static_cast<std::int32_t>(value);
}

}  // namespace

void copySamples(std::int32_t* destination, const std::int32_t* source, std::int32_t count) {
  // A negative count would become a huge size in the cast below.
  if (count > 0) {
    std::memcpy(destination, source, static_cast<std::size_t>(count) * sizeof(std::int32_t));
  }
}

void addSamples(std::int32_t* destination, const std::int32_t* source, std::int32_t count) {
  for (std::int32_t i = 0; i < count; ++i) {
    destination[i] = wrapped(static_cast<std::uint32_t>(destination[i]) + static_cast<std::uint32_t>(source[i]));
  }
}

void shiftSamplesLeft8(std::int32_t* destination, const std::int32_t* source, std::int32_t count) {
  for (std::int32_t i = 0; i < count; ++i) {
    destination[i] = wrapped(static_cast<std::uint32_t>(source[i]) << 8);
  }
}

// Takes the same parameters as copySamples and addSamples, so it can stand in for them where
// silence is wanted; the source is ignored.
void sampleZero(std::int32_t* destination, const std::int32_t*, std::int32_t count) {
  clearSamples(destination, count);
}

void clearSamples(std::int32_t* samples, std::int32_t count) {
  if (count > 0) {
    std::memset(samples, 0, static_cast<std::size_t>(count) * sizeof(std::int32_t));
  }
}

// The counterpart of clearSamples with the same parameters, leaving the samples as they are.
void keepSamples(std::int32_t*, std::int32_t) {}

void clipShiftSamples24(std::int32_t* samples, std::int32_t count) {
  for (std::int32_t i = 0; i < count; ++i) {
    const std::int32_t value = samples[i];
    // Limits the value to 24 bits signed, so the shift by 8 cannot push out significant bits:
    // 0x900000 is cut to 0x7FFFFF and ends as 0x7FFFFF00.
    const std::int32_t clipped = value < -0x800000 ? -0x800000 : value > 0x7FFFFF ? 0x7FFFFF : value;
    samples[i] = wrapped(static_cast<std::uint32_t>(clipped) << 8);
  }
}

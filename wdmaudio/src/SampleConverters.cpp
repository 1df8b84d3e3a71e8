/*
 * Converts interleaved audio between 32-bit samples, with the significant bits at the top, and
 * little-endian 16-bit, packed 24-bit or 32-bit data. packCaptureFrames drops surplus channels
 * first and then narrows the samples; unpackRenderFrames widens first and then adds silent
 * channels. Channel changes happen in place, so the direction of each loop matters.
 */
#include "wdmaudio/SampleConverters.h"

#include <cstring>

void compactChannels(std::int32_t* samples, std::uint32_t frames, std::uint32_t from, std::uint32_t to) {
  if (samples == nullptr || frames == 0 || to >= from) {
    return;
  }
  // Runs forward because frames move towards the start. From 4 to 2 channels, frame 1 moves from
  // index 4 to index 2, over samples of frame 0 that are no longer needed.
  for (std::uint32_t frame = 0; frame < frames; ++frame) {
    std::memmove(samples + frame * to, samples + frame * from, to * sizeof(std::int32_t));
  }
}

void expandChannels(std::int32_t* samples, std::uint32_t frames, std::uint32_t from, std::uint32_t to) {
  if (samples == nullptr || frames == 0 || to <= from) {
    return;
  }
  // Runs backward because frames move towards the end. From 2 to 4 channels, frame 1 goes from
  // index 2 to index 4 before frame 0's silence overwrites indexes 2 and 3. The buffer must have
  // room for frames * to samples.
  for (std::uint32_t frame = frames; frame-- > 0;) {
    std::memmove(samples + frame * to, samples + frame * from, from * sizeof(std::int32_t));
    std::memset(samples + frame * to + from, 0, (to - from) * sizeof(std::int32_t));
  }
}

// Moves the first count channels of each frame up by offset and silences those below. With count 2
// and offset 2, channels 0 and 1 land in 2 and 3. A shift that would leave the frame is ignored.
void offsetChannels(std::int32_t* samples, std::uint32_t frames, std::uint32_t channels, std::uint32_t count,
                    std::uint32_t offset) {
  if (samples == nullptr || frames == 0 || offset == 0 || offset + count > channels) {
    return;
  }
  for (std::uint32_t frame = 0; frame < frames; ++frame) {
    std::int32_t* samplesOfFrame = samples + frame * channels;
    std::memmove(samplesOfFrame + offset, samplesOfFrame, count * sizeof(std::int32_t));
    std::memset(samplesOfFrame, 0, offset * sizeof(std::int32_t));
  }
}

// Keeps the upper 16 bits without rounding: 0x12345678 is stored as the bytes 34 12.
void int32ToInt16(std::uint32_t count, const std::int32_t* source, std::uint8_t* destination) {
  if (source == nullptr || destination == nullptr) {
    return;
  }
  for (std::uint32_t i = 0; i < count; ++i) {
    const auto sample = static_cast<std::uint32_t>(source[i]);
    destination[2 * i] = static_cast<std::uint8_t>(sample >> 16);
    destination[2 * i + 1] = static_cast<std::uint8_t>(sample >> 24);
  }
}

// Drops only the lowest byte: 0x12345678 is stored as 56 34 12.
void int32ToPacked24(std::uint32_t count, const std::int32_t* source, std::uint8_t* destination) {
  if (source == nullptr || destination == nullptr) {
    return;
  }
  for (std::uint32_t i = 0; i < count; ++i) {
    const auto sample = static_cast<std::uint32_t>(source[i]);
    destination[3 * i] = static_cast<std::uint8_t>(sample >> 8);
    destination[3 * i + 1] = static_cast<std::uint8_t>(sample >> 16);
    destination[3 * i + 2] = static_cast<std::uint8_t>(sample >> 24);
  }
}

// Puts the sample in the upper half, so the bytes 34 12 become 0x12340000. The buffers must not
// overlap: writing the first result would cover the second source sample.
void int16ToInt32Left(std::uint32_t count, const std::uint8_t* source, std::int32_t* destination) {
  if (source == nullptr || destination == nullptr) {
    return;
  }
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint32_t sample =
        static_cast<std::uint32_t>(source[2 * i]) << 16 | static_cast<std::uint32_t>(source[2 * i + 1]) << 24;
    destination[i] = static_cast<std::int32_t>(sample);
  }
}

void packed24ToInt32Left(std::uint32_t count, const std::uint8_t* source, std::int32_t* destination) {
  if (source == nullptr || destination == nullptr) {
    return;
  }
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint32_t sample = static_cast<std::uint32_t>(source[3 * i]) << 8 |
                                 static_cast<std::uint32_t>(source[3 * i + 1]) << 16 |
                                 static_cast<std::uint32_t>(source[3 * i + 2]) << 24;
    destination[i] = static_cast<std::int32_t>(sample);
  }
}

// Moves left-aligned 24-bit samples down to the low bits, keeping the sign: -256 becomes -1.
void shiftSamplesRight8(std::int32_t* samples, std::uint32_t count) {
  if (samples == nullptr) {
    return;
  }
  for (std::uint32_t i = 0; i < count; ++i) {
    samples[i] >>= 8;
  }
}

void packCaptureFrames(std::uint32_t frames, std::int32_t* source, std::uint32_t sourceChannels,
                       std::uint8_t* destination, std::uint32_t destinationChannels, std::uint32_t bits) {
  if (source == nullptr || destination == nullptr || frames == 0 || sourceChannels < destinationChannels) {
    return;
  }
  // Works inside source, so the caller's capture buffer is changed even when the destination is a
  // different one.
  compactChannels(source, frames, sourceChannels, destinationChannels);
  const std::uint32_t count = frames * destinationChannels;
  switch (bits) {
    case 16:
      int32ToInt16(count, source, destination);
      break;
    case 24:
      int32ToPacked24(count, source, destination);
      break;
    case 32:
      if (static_cast<void*>(source) != static_cast<void*>(destination)) {
        std::memcpy(destination, source, count * sizeof(std::int32_t));
      }
      break;
    default:
      break;
  }
}

void unpackRenderFrames(std::uint32_t frames, const std::uint8_t* source, std::uint32_t sourceChannels,
                        std::uint32_t bits, std::int32_t* destination, std::uint32_t destinationChannels) {
  if (source == nullptr || destination == nullptr || frames == 0 || destinationChannels < sourceChannels) {
    return;
  }
  const std::uint32_t count = frames * sourceChannels;
  switch (bits) {
    case 16:
      int16ToInt32Left(count, source, destination);
      break;
    case 24:
      packed24ToInt32Left(count, source, destination);
      break;
    case 32:
      std::memcpy(destination, source, count * sizeof(std::int32_t));
      break;
    default:
      return;
  }
  // Comes last, as the samples were written tightly packed. An unsupported bit depth returns
  // earlier and leaves the destination untouched.
  expandChannels(destination, frames, sourceChannels, destinationChannels);
}

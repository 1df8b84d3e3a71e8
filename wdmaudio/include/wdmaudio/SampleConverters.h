// Sample layouts between a stream's cyclic buffer (interleaved 16-bit, packed 24-bit or 32-bit samples) and the
// 32-bit interleaved frames of tarvusb's rings. Nothing happens for a null buffer or a count of 0.
#pragma once

#include <cstdint>

// In place, first frame first: frames of from samples keep their first to samples (to <= from).
void compactChannels(std::int32_t* samples, std::uint32_t frames, std::uint32_t from, std::uint32_t to);
// In place, last frame first: frames of from samples become frames of to samples, the extra ones 0 (to >= from).
void expandChannels(std::int32_t* samples, std::uint32_t frames, std::uint32_t from, std::uint32_t to);
// In place: the first count samples of each frame of channels move offset places up, those below them 0.
void offsetChannels(std::int32_t* samples, std::uint32_t frames, std::uint32_t channels, std::uint32_t count,
                    std::uint32_t offset);

void int32ToInt16(std::uint32_t count, const std::int32_t* source, std::uint8_t* destination);
// Bits 31..8 as three bytes, low byte first.
void int32ToPacked24(std::uint32_t count, const std::int32_t* source, std::uint8_t* destination);
void int16ToInt32Left(std::uint32_t count, const std::uint8_t* source, std::int32_t* destination);
void packed24ToInt32Left(std::uint32_t count, const std::uint8_t* source, std::int32_t* destination);
// Arithmetic shift right by 8, in place.
void shiftSamplesRight8(std::int32_t* samples, std::uint32_t count);

// Compacts source (in place) from sourceChannels to destinationChannels and converts to bits (16, 24 or 32).
void packCaptureFrames(std::uint32_t frames, std::int32_t* source, std::uint32_t sourceChannels,
                       std::uint8_t* destination, std::uint32_t destinationChannels, std::uint32_t bits);
// Converts frames of sourceChannels from bits to 32-bit left-justified samples and expands them to
// destinationChannels; destination holds frames x destinationChannels samples.
void unpackRenderFrames(std::uint32_t frames, const std::uint8_t* source, std::uint32_t sourceChannels,
                        std::uint32_t bits, std::int32_t* destination, std::uint32_t destinationChannels);

// The openings that the portable and the MMX/SSE block codecs share: which calls convert, and what a
// call without source writes.
#pragma once

#include <cstring>

#include "codecs/BitSlicedFrame.h"
#include "codecs/DmaCodecArgs.h"

// The buffers of one call.
struct DmaCodecBuffers {
  const BYTE* in;
  BYTE* out;
};

// A decoder or packed PCM codec converts only with a record, a source and a destination: false without
// one of them, otherwise true with the buffers.
inline bool takeCodecBuffers(const DmaCodecArgs* args, DmaCodecBuffers& buffers) {
  if (args == nullptr || args->mpSource == nullptr || args->mpDestination == nullptr) {
    return false;
  }
  buffers = {static_cast<const BYTE*>(args->mpSource), static_cast<BYTE*>(args->mpDestination)};
  return true;
}

// A bit-sliced encoder: false when there is nothing to encode. Without a record or a destination nothing
// is written; without a source an output block encoder writes silence over its block and an interrupt
// encoder writes nothing.
template <class Form>
bool takeEncoderBuffers(const DmaCodecArgs* args, DmaCodecBuffers& buffers) {
  if (args == nullptr || args->mpDestination == nullptr) {
    return false;
  }
  BYTE* out = static_cast<BYTE*>(args->mpDestination);
  if (args->mpSource == nullptr) {
    if constexpr (Form::kSilentOnNullSource) {
      std::memset(out, 0, bitsliced::kOutputBlockBytes);
    }
    return false;
  }
  buffers = {static_cast<const BYTE*>(args->mpSource), out};
  return true;
}

// GainMatrix: 8 rows of 8 signed 64-bit gains, row r the gains of output r from inputs 0 to 7; unity is
// 0x400000. Packed to 4 bytes so that it sits at its offset in the TQ4XX mixer block in every width: its gains
// may lie at 4-byte boundaries, so they are read and written by value (at), never through a reference.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/Layout.h"

#pragma pack(push, 4)
struct GainMatrix {
  static constexpr std::size_t kRows = 8;
  static constexpr std::size_t kColumns = 8;
  static constexpr std::int64_t kUnity = 0x400000;
  // Every gain the driver keeps lies within +-kMaxGain (32 x unity), so that a mix of eight 32-bit samples and
  // the ramp's differences stay far inside 64 bits.
  static constexpr std::int64_t kMaxGain = 32 * kUnity;

  std::int64_t mGain[kRows][kColumns];

  std::int64_t at(std::size_t row, std::size_t column) const { return mGain[row][column]; }

  // Entry (r, c) := unity when r = c, else 0.
  void setIdentity();
  void clear();
  // Every entry held to +-kMaxGain.
  void clamp();
  static std::int64_t clampGain(std::int64_t gain);
  // Moves each live entry a sixteenth of the way to its target (truncated towards zero), onto the target when
  // that step is 0. Both matrices must hold clamped gains.
  static void rampTowards(GainMatrix& live, const GainMatrix& target);
};
#pragma pack(pop)
LAYOUT_SIZE(GainMatrix, 512);
LAYOUT_ALIGN(GainMatrix, 4);

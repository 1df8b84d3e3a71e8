/*
 * Fills, limits and ramps a matrix of 64-bit gains; repeated rampTowards calls bring the live
 * gains to a target gradually.
 */
#include "records/GainMatrix.h"

#include <algorithm>

void GainMatrix::setIdentity() {
  for (std::size_t r = 0; r < kRows; ++r) {
    for (std::size_t c = 0; c < kColumns; ++c) {
      mGain[r][c] = r == c ? kUnity : 0;
    }
  }
}

void GainMatrix::clear() {
  for (std::size_t r = 0; r < kRows; ++r) {
    for (std::size_t c = 0; c < kColumns; ++c) {
      mGain[r][c] = 0;
    }
  }
}

std::int64_t GainMatrix::clampGain(std::int64_t gain) {
  return std::clamp(gain, -kMaxGain, kMaxGain);
}

void GainMatrix::clamp() {
  for (std::size_t r = 0; r < kRows; ++r) {
    for (std::size_t c = 0; c < kColumns; ++c) {
      mGain[r][c] = clampGain(mGain[r][c]);
    }
  }
}

void GainMatrix::rampTowards(GainMatrix& live, const GainMatrix& target) {
  for (std::size_t r = 0; r < kRows; ++r) {
    for (std::size_t c = 0; c < kColumns; ++c) {
      const std::int64_t goal = target.mGain[r][c];
      const std::int64_t gain = live.mGain[r][c];
      if (gain == goal) {
        continue;
      }
      // A sixteenth of the remaining distance. The division truncates to 0 once the gap is below
      // 16, and the gain then lands on the goal: from 0 towards 160 the first call gives 10, while
      // 145 goes straight to 160.
      const std::int64_t step = (goal - gain) / 16;
      live.mGain[r][c] = step != 0 ? gain + step : goal;
    }
  }
}

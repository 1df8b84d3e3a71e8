#include "records/GainMatrix.h"

#include <algorithm>
#include <iterator>

void GainMatrix::setIdentity() {
  for (std::size_t r = 0; r < kRows; ++r) {
    for (std::size_t c = 0; c < kColumns; ++c) {
      mGain[r][c] = r == c ? kUnity : 0;
    }
  }
}

void GainMatrix::clear() {
  for (auto& row : mGain) {
    std::fill(std::begin(row), std::end(row), 0);
  }
}

std::int64_t GainMatrix::clampGain(std::int64_t gain) {
  return std::clamp(gain, -kMaxGain, kMaxGain);
}

void GainMatrix::clamp() {
  for (auto& row : mGain) {
    for (auto& gain : row) {
      gain = clampGain(gain);
    }
  }
}

void GainMatrix::rampTowards(GainMatrix& live, const GainMatrix& target) {
  for (std::size_t r = 0; r < kRows; ++r) {
    for (std::size_t c = 0; c < kColumns; ++c) {
      const std::int64_t goal = target.mGain[r][c];
      std::int64_t& gain = live.mGain[r][c];
      if (gain == goal) {
        continue;
      }
      const std::int64_t step = (goal - gain) / 16;
      gain = step != 0 ? gain + step : goal;
    }
  }
}

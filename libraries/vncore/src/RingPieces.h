// Ring addressing with wrap, shared by the rings of the core library.
#pragma once

#include <cstdint>

namespace Core {

// Visits the span of count items that starts at ring index `index` (< length) piece by piece:
// visit(ringIndex, spanOffset, pieceCount). A span no longer than the ring takes one piece, or
// two at the wrap; no piece ever reaches past the ring's end.
template <typename Visit>
inline void forEachRingPiece(std::uint32_t index, std::uint32_t length, std::uint32_t count, Visit&& visit) {
  std::uint32_t done = 0;
  while (done < count) {
    const std::uint32_t room = length - index;
    const std::uint32_t piece = count - done < room ? count - done : room;
    visit(index, done, piece);
    done += piece;
    index = 0;
  }
}

}  // namespace Core

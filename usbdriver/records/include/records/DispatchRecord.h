// DispatchRecord: the generic property request of the dispatch requests, one layout in 32-bit and 64-bit
// clients. A signed sub-code and a 256-byte payload that carries the request in and the answer out, read as
// little-endian 32-bit words w1 (record offset 4) to w64 (record offset 256), or as bytes or text. The answer
// overwrites the payload in place; what a sub-code does not name keeps what the client sent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/Layout.h"

struct DispatchRecord {
  static constexpr std::size_t kPayloadBytes = 256;
  static constexpr std::size_t kWords = kPayloadBytes / sizeof(std::uint32_t);

  std::int32_t mCode;
  std::uint8_t mPayload[kPayloadBytes];

  // Word n, 1 to kWords; any other n reads 0 and writes nothing.
  std::uint32_t word(std::size_t n) const {
    std::uint32_t value = 0;
    if (n >= 1 && n <= kWords) {
      std::memcpy(&value, mPayload + (n - 1) * sizeof value, sizeof value);
    }
    return value;
  }
  void setWord(std::size_t n, std::uint32_t value) {
    if (n >= 1 && n <= kWords) {
      std::memcpy(mPayload + (n - 1) * sizeof value, &value, sizeof value);
    }
  }
};
LAYOUT_SIZE(DispatchRecord, 260);
LAYOUT_OFFSET(DispatchRecord, mCode, 0);
LAYOUT_OFFSET(DispatchRecord, mPayload, 4);
LAYOUT_ALIGN(DispatchRecord, 4);

// Uc3FlashRecord: the 4100-byte record of the two user-flash requests of the TQ4950: the flash address (only
// kUserFlashAddress, the four 512-byte pages 124 to 127), the 2048 bytes to write and the 2048 bytes read back.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/Layout.h"

struct Uc3FlashRecord {
  static constexpr std::uint32_t kUserFlashAddress = 0xF800;
  static constexpr std::size_t kPageBytes = 512;
  static constexpr std::size_t kPages = 4;
  static constexpr std::size_t kDataBytes = kPageBytes * kPages;

  std::uint32_t mAddress;
  std::uint8_t mData[kDataBytes];
  std::uint8_t mReadBack[kDataBytes];
};
LAYOUT_SIZE(Uc3FlashRecord, 4100);
LAYOUT_OFFSET(Uc3FlashRecord, mAddress, 0);
LAYOUT_OFFSET(Uc3FlashRecord, mData, 4);
LAYOUT_OFFSET(Uc3FlashRecord, mReadBack, 2052);

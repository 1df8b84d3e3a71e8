// CodecRegisterRecord: one register of a codec chip as clients read and write it, 6 bytes at the start of a
// property request's payload.
#pragma once

#include <cstdint>

#include "platform/Layout.h"

struct CodecRegisterRecord {
  std::uint16_t mCodec;
  std::uint16_t mRegister;
  std::uint16_t mValue;
};
LAYOUT_SIZE(CodecRegisterRecord, 6);
LAYOUT_OFFSET(CodecRegisterRecord, mRegister, 2);
LAYOUT_OFFSET(CodecRegisterRecord, mValue, 4);

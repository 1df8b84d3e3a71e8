// The part of tarvusb's shared block that a client maps: the interface word, then the input ring. Every process
// that opens the device can write it, so its words are read as untrusted.
#pragma once

#include <cstdint>

#include "platform/Layout.h"
#include "vncore/AudioSM.h"

struct SharedInputBlock {
  uint32_t mInterfaceVersion;
  AudioSM mInputRing;
};
LAYOUT_SIZE(SharedInputBlock, 1577040);
LAYOUT_ALIGN(SharedInputBlock, 4);
LAYOUT_OFFSET(SharedInputBlock, mInputRing, 4);

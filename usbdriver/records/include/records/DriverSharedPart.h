// The part of tarvusb's shared driver block that its clients and the audio adapter map: the interface word, then
// the one input ring. Every process that opens the device can write it, so its readers take its words as
// untrusted and address the ring only through geometry they validated themselves.
#pragma once

#include <cstdint>

#include "platform/Layout.h"
#include "vncore/AudioSM.h"

struct VlDriverSharedPart {
  std::uint32_t mInterfaceVersion;
  AudioSM mInputRing;
};
LAYOUT_SIZE(VlDriverSharedPart, 1577040);
LAYOUT_ALIGN(VlDriverSharedPart, 4);
LAYOUT_OFFSET(VlDriverSharedPart, mInputRing, 4);

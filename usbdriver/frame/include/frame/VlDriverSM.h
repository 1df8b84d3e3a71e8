// VlDriverSM: a device's shared driver block. Its shared part (the interface version word, then the input
// AudioSM) lies on physical pages of its own, mapped into system space, so that clients can map it later; the
// geometry the driver writes the ring with is kept outside it. Created and released at PASSIVE_LEVEL.
#pragma once

#include <cstdint>

#include "nt/Mdl.h"
#include "platform/Layout.h"
#include "vncore/AudioSM.h"

struct VlDriverSharedPart {
  std::uint32_t mInterfaceVersion;
  AudioSM mInput;
};
LAYOUT_SIZE(VlDriverSharedPart, 1577040);
LAYOUT_OFFSET(VlDriverSharedPart, mInput, 4);

struct VlDriverSM {
  static constexpr std::uint32_t kInterfaceVersion = 0x00200865;

  // The block, initialised for 2 channels at 44,100 Hz; null (logged) when its pages cannot be had.
  static VlDriverSM* create();
  // Releases a block of create; logs for null.
  static void term(VlDriverSM* block);

  VlDriverSharedPart* shared() const { return mpShared; }
  const AudioSMGeometry& inputGeometry() const { return mInputGeometry; }

  PMDL mpPages = nullptr;
  VlDriverSharedPart* mpShared = nullptr;
  AudioSMGeometry mInputGeometry{};
};

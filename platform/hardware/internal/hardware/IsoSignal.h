// What a simulated device's audio input endpoint sends: a ramp per channel, a test sequence, or silence.
// A signal answers the host word (left-justified) of channel c at device frame n, the
// frame's index on the device clock, so a packet's samples follow from where it lies on the bus.
#pragma once

#include <memory>
#include <vector>

#include "platform/WinTypes.h"

namespace hardware {

class IsoSignal {
 public:
  // Channel c of frame n carries the value (n << 8) | c in the sample's width: the frame counter in the
  // upper bits, the channel in the lowest byte.
  static IsoSignal ramp();
  // Frames of interleaved host words, repeated: frame n sends frame n mod the sequence's frames; channels
  // beyond the sequence's send 0. An empty sequence is silence.
  static IsoSignal sequence(std::vector<ULONG> hostWords, ULONG channels);
  static IsoSignal silence();

  // The host word of channel at frame, for a sample of that many bits.
  ULONG sample(ULONG64 frame, ULONG channel, ULONG bits) const;

 private:
  enum class Kind { ramp, sequence, silence };
  IsoSignal(Kind kind, std::shared_ptr<const std::vector<ULONG>> words, ULONG channels);

  Kind mKind;
  std::shared_ptr<const std::vector<ULONG>> mWords;
  ULONG mChannels;
};

}  // namespace hardware

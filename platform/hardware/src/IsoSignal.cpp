/*
 * Gives the sample for a frame and channel without keeping a position, so asking twice for the
 * same frame yields the same word.
 */
#include "hardware/IsoSignal.h"

#include <utility>

namespace hardware {

IsoSignal::IsoSignal(Kind kind, std::shared_ptr<const std::vector<ULONG>> words, ULONG channels)
    : mKind(kind), mWords(std::move(words)), mChannels(channels) {}

IsoSignal IsoSignal::ramp() {
  return IsoSignal(Kind::ramp, nullptr, 0);
}

IsoSignal IsoSignal::sequence(std::vector<ULONG> hostWords, ULONG channels) {
  if (channels == 0 || hostWords.size() < channels) {
    return silence();
  }
  // A trailing part of a frame is cut: 7 words for 2 channels leave 3 frames.
  hostWords.resize(hostWords.size() - hostWords.size() % channels);
  return IsoSignal(Kind::sequence, std::make_shared<const std::vector<ULONG>>(std::move(hostWords)), channels);
}

IsoSignal IsoSignal::silence() {
  return IsoSignal(Kind::silence, nullptr, 0);
}

ULONG IsoSignal::sample(ULONG64 frame, ULONG channel, ULONG bits) const {
  switch (mKind) {
    case Kind::ramp: {
      // Frame 5 on channel 1 gives 0x501, which at 24 bits becomes 0x50100, so the counter lands
      // in the top bits that the packet keeps.
      const ULONG value = static_cast<ULONG>((frame << 8) | (channel & 0xFF));
      return bits >= 32 ? value : value << (32 - bits);
    }
    case Kind::sequence: {
      if (channel >= mChannels) {
        return 0;
      }
      const ULONG64 frames = mWords->size() / mChannels;
      return (*mWords)[static_cast<SIZE_T>(frame % frames) * mChannels + channel];
    }
    case Kind::silence:
      break;
  }
  return 0;
}

}  // namespace hardware

/*
 * Sets up, edits and copies the mixer and effect block. Single edits go through setParameter,
 * setEffectA or setEffectB, which store a value and call notifyChanged; that reaches the observer
 * installed by init, with mNotifyGuard keeping a second call out until the first is acknowledged.
 * Bulk copies bypass this path and notify nobody. init has to run before the setters are used,
 * since it supplies the owner marks and the observer.
 */
#include "records/Tq4xxMixerBlock.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace {

struct Limits {
  std::int32_t minimum;
  std::int32_t maximum;
};

// Indexed by parameter number, so the order of the pairs must match the order of the defaults
// below.
constexpr Limits kEffect1Limits[] = {{0, 24}, {0, 24}, {0, 24}, {0, 31}, {0, 63}, {32, 63}, {0, 6}};
constexpr Limits kEffect2Limits[] = {{0, 20}, {1, 100}};
constexpr Limits kEffect3Limits[] = {{-84, -24}, {12, 72}, {0, 100}, {0, 100}};
constexpr Limits kEffect4Limits[] = {{-32, 0}, {0, 14}, {1, 100}, {1, 100}, {0, 32}};
constexpr Limits kEffect5Limits[] = {{0, 250}, {1, 100}, {0, 4}};
constexpr Limits kEffect6Limits[] = {{0, 2}};
constexpr std::size_t kStripLevelIndex = 5;
constexpr Limits kStripLevelLimits = {0, 30};

constexpr std::int32_t kEffect1Defaults[] = {12, 12, 12, 7, 25, 55, 1};
constexpr std::int32_t kEffect2FirstDefaults[] = {10, 75};
constexpr std::int32_t kEffect2SecondDefaults[] = {2, 25};
constexpr std::int32_t kEffect3Defaults[] = {-64, 42, 5, 30};
constexpr std::int32_t kEffect4Defaults[] = {-12, 5, 10, 42, 4};
constexpr std::int32_t kEffect5Defaults[] = {42, 27, 0};
constexpr std::int32_t kEffect6Defaults[] = {1};
// Index 5, the level, starts at 15; init copies this table directly because setParameter refuses
// the other strip indices.
constexpr std::int32_t kStripDefaults[] = {0, 0, 0, 2, 0, 15, 120};

// From 176400 up neither effect word can be switched on; from 88200 up to there, switching one on
// clears the other.
constexpr std::uint32_t kRateNoSwitchOn = 176400;
constexpr std::uint32_t kRateOneEffect = 88200;
constexpr std::int32_t kEffectAWithB = 7;
constexpr std::int32_t kEffectAAlone = 8;

// Mixer data: 16-bit unity words and the mode byte.
constexpr std::size_t kMixerUnityOffsets[] = {40, 42, 48, 54};
constexpr std::uint16_t kMixerUnity = 0x4000;
constexpr std::size_t kMixerModeOffset = 56;

// The limits of a part's parameter; false where the parameter has no setter.
bool limitsOf(Tq4xxPartKind kind, std::size_t index, Limits& limits) {
  const auto pick = [&](const auto& table) {
    if (index >= std::size(table)) {
      return false;
    }
    limits = table[index];
    return true;
  };
  switch (kind) {
    case Tq4xxPartKind::effect1:
      return pick(kEffect1Limits);
    case Tq4xxPartKind::effect2:
      return pick(kEffect2Limits);
    case Tq4xxPartKind::effect3:
      return pick(kEffect3Limits);
    case Tq4xxPartKind::effect4:
      return pick(kEffect4Limits);
    case Tq4xxPartKind::effect5:
      return pick(kEffect5Limits);
    case Tq4xxPartKind::effect6:
      return pick(kEffect6Limits);
    case Tq4xxPartKind::strip:
      limits = kStripLevelLimits;
      return index == kStripLevelIndex;
  }
  return false;
}

template <typename Part>
void own(Part& part) {
  part.mOwner = TQ4xx_UI::kOwnedMark;
  part.mChange = 0;
}

// The defaults pass through setParameter and are therefore clamped; the static_assert ties the
// table length to the part's parameter count.
template <typename Part, std::size_t N>
void applyDefaults(TQ4xx_UI& block, Part& part, const std::int32_t (&defaults)[N]) {
  static_assert(N == Part::kParameters);
  own(part);
  for (std::size_t i = 0; i < N; ++i) {
    block.setParameter(part, i, defaults[i]);
  }
}

template <typename Part>
void copyParameters(Part& destination, const Part& source) {
  std::copy(std::begin(source.mParameters), std::end(source.mParameters), std::begin(destination.mParameters));
}

}  // namespace

// Clamps, compares, then stores: parameter 0 of effect1 at 12, given 40, becomes 24 and notifies,
// while a second 40 finds 24 already there and stays silent. The store precedes the notification,
// so the observer sees the new state.
template <typename Part>
std::int32_t TQ4xx_UI::setParameter(Part& part, std::size_t index, std::int32_t value) {
  Limits limits{};
  if (index >= Part::kParameters || !limitsOf(Part::kKind, index, limits)) {
    return 0;
  }
  const std::int32_t clamped = std::clamp(value, limits.minimum, limits.maximum);
  if (part.mParameters[index] != clamped) {
    part.mParameters[index] = clamped;
    if (part.mOwner != 0) {
      notifyChanged();
    }
  }
  return part.mParameters[index];
}

// The template body is visible in this source file only, so each part type that callers use needs
// an instantiation here.
template std::int32_t TQ4xx_UI::setParameter(EffectBlock1&, std::size_t, std::int32_t);
template std::int32_t TQ4xx_UI::setParameter(EffectBlock2&, std::size_t, std::int32_t);
template std::int32_t TQ4xx_UI::setParameter(EffectBlock3&, std::size_t, std::int32_t);
template std::int32_t TQ4xx_UI::setParameter(EffectBlock4&, std::size_t, std::int32_t);
template std::int32_t TQ4xx_UI::setParameter(EffectBlock5&, std::size_t, std::int32_t);
template std::int32_t TQ4xx_UI::setParameter(EffectBlock6&, std::size_t, std::int32_t);
template std::int32_t TQ4xx_UI::setParameter(MixStrip&, std::size_t, std::int32_t);

void TQ4xx_UI::init(Observer observer, void* context, bool stereo) {
  std::memset(this, 0, sizeof *this);
  // Held at 1 until the end, so that the setters below do not call the observer with a half-built
  // block.
  mNotifyGuard = 1;
  mReserved164 = 0;
  mInitialised = 1;
  mObserverFunction = reinterpret_cast<std::uintptr_t>(observer);
  mObserverContext = reinterpret_cast<std::uintptr_t>(context);
  mModeWords[0] = 0;
  mModeWords[1] = stereo ? 0 : 1;
  mModeWords[2] = stereo ? 1 : 2;
  for (std::size_t s = 0; s < kStrips; ++s) {
    MixStrip& strip = mStrips[s];
    own(strip);
    std::copy(std::begin(kStripDefaults), std::end(kStripDefaults), std::begin(strip.mParameters));
  }
  std::fill(std::begin(mStripWords), std::end(mStripWords), 0);
  mWord1212 = 0;
  // Strip 4 alone starts at level 0 instead of 15.
  setParameter(mStrips[4], kStripLevelIndex, 0);
  mModeWords[3] = 127;
  mModeWords[4] = 64;
  for (std::size_t row = 0; row < 2; ++row) {
    for (std::size_t i = 0; i < kBusGains; ++i) {
      // Row 0 has unity at indices 0 to 5, row 1 at index 1 only.
      const bool unity = row == 0 ? i < 6 : i == 1;
      mBusRows[row][i] = unity ? GainMatrix::kUnity : 0;
    }
  }
  mPremixer.setIdentity();
  std::memset(mMixerData, 0, sizeof mMixerData);
  for (const std::size_t offset : kMixerUnityOffsets) {
    // Low byte first: 0x4000 is stored as 0x00, 0x40.
    mMixerData[offset] = static_cast<std::uint8_t>(kMixerUnity & 0xFF);
    mMixerData[offset + 1] = static_cast<std::uint8_t>(kMixerUnity >> 8);
  }
  // Repeats mode words 1 and 2, shifted to bits 2 and 4: 16 with stereo, otherwise 4 + 32 = 36.
  mMixerData[kMixerModeOffset] = static_cast<std::uint8_t>((stereo ? 0 : 1) << 2 | (stereo ? 1 : 2) << 4);
  mEffectB = 0;
  mWord376 = -1;
  applyDefaults(*this, mEffect1, kEffect1Defaults);
  applyDefaults(*this, mEffect2[0], kEffect2FirstDefaults);
  applyDefaults(*this, mEffect2[1], kEffect2SecondDefaults);
  applyDefaults(*this, mEffect3, kEffect3Defaults);
  applyDefaults(*this, mEffect4, kEffect4Defaults);
  applyDefaults(*this, mEffect5, kEffect5Defaults);
  applyDefaults(*this, mEffect6, kEffect6Defaults);
  setEffectA(0, 0);
  std::memset(mEffectData, 0, sizeof mEffectData);
  mFlags = 0;
  mNotifyGuard = 0;
}

std::int32_t TQ4xx_UI::setEffectA(std::int32_t value, std::uint32_t rate) {
  if (value == mEffectA) {
    return mEffectA;
  }
  // The rate rules apply only when switching on with a non-zero rate. At 96000 a non-zero A first
  // clears B; that nested call passes 0, skips the rules and so cannot recurse back. At 192000 the
  // old value stays.
  if (rate >= 1 && value != 0) {
    if (rate >= kRateNoSwitchOn) {
      return mEffectA;
    }
    if (rate >= kRateOneEffect) {
      setEffectB(0, rate);
    }
  }
  mEffectA = value;
  notifyChanged();
  return mEffectA;
}

std::int32_t TQ4xx_UI::setEffectB(std::int32_t value, std::uint32_t rate) {
  if (value == mEffectB) {
    return mEffectB;
  }
  if (rate >= 1 && value != 0) {
    if (rate >= kRateNoSwitchOn) {
      return mEffectB;
    }
    if (rate >= kRateOneEffect) {
      setEffectA(0, rate);
    } else if (mEffectA == kEffectAAlone) {
      // Below 88200 both words may be on, but switching B on replaces an A of 8 with 7; other
      // values of A stay.
      setEffectA(kEffectAWithB, 0);
    }
  }
  mEffectB = value;
  notifyChanged();
  return mEffectB;
}

void TQ4xx_UI::notifyChanged() {
  if (mNotifyGuard != 0) {
    return;
  }
  // Taken before the call, so that changes the observer itself makes to the block do not re-enter
  // it. A false answer leaves it at 1, and later changes then go unannounced.
  mNotifyGuard = 1;
  const auto observer = reinterpret_cast<Observer>(static_cast<std::uintptr_t>(mObserverFunction));
  if (observer == nullptr || mObserverContext == 0) {
    mNotifyGuard = 0;
    return;
  }
  if (observer(reinterpret_cast<void*>(static_cast<std::uintptr_t>(mObserverContext)), this)) {
    mNotifyGuard = 0;
  }
}

// Owner and change words, flags, guard, bus rows and observer slots of the destination stay as
// they are, so it keeps its own observer.
void TQ4xx_UI::assignParameters(TQ4xx_UI& destination, const TQ4xx_UI& source) {
  std::copy(std::begin(source.mModeWords), std::end(source.mModeWords), std::begin(destination.mModeWords));
  destination.mWord1212 = source.mWord1212;
  for (std::size_t s = 0; s < kStrips; ++s) {
    copyParameters(destination.mStrips[s], source.mStrips[s]);
  }
  std::copy(std::begin(source.mStripWords), std::end(source.mStripWords), std::begin(destination.mStripWords));
  destination.mEffectB = source.mEffectB;
  destination.mEffectA = source.mEffectA;
  destination.mWord376 = source.mWord376;
  copyParameters(destination.mEffect1, source.mEffect1);
  copyParameters(destination.mEffect2[0], source.mEffect2[0]);
  copyParameters(destination.mEffect2[1], source.mEffect2[1]);
  copyParameters(destination.mEffect3, source.mEffect3);
  copyParameters(destination.mEffect4, source.mEffect4);
  copyParameters(destination.mEffect5, source.mEffect5);
  copyParameters(destination.mEffect6, source.mEffect6);
}

void TQ4xx_UI::assignAll(TQ4xx_UI& destination, const TQ4xx_UI& source) {
  assignParameters(destination, source);
  destination.setPremixer(source.mPremixer);
  std::memcpy(destination.mMixerData, source.mMixerData, sizeof destination.mMixerData);
  std::memcpy(destination.mEffectData, source.mEffectData, sizeof destination.mEffectData);
}

void TQ4xx_UI::setPremixer(const GainMatrix& source) {
  // memcpy must not be given overlapping objects; with the block's own matrix the call reduces to
  // a clamp.
  if (&source != &mPremixer) {
    std::memcpy(&mPremixer, &source, sizeof mPremixer);
  }
  mPremixer.clamp();
}

void TQ4xx_UI::exportTo(TQ4xx_UI& destination) const {
  // Exporting a block onto itself copies nothing but still clears its observer slots, after which
  // it notifies nobody.
  if (&destination != this) {
    std::memcpy(&destination, this, sizeof destination);
  }
  destination.mObserverFunction = 0;
  destination.mObserverContext = 0;
}

std::uint32_t TQ4xx_UI::effectWord(std::size_t offset) const {
  std::uint32_t value;
  // memcpy reads the word without aliasing or alignment assumptions; offset + 4 must not exceed
  // 256.
  std::memcpy(&value, mEffectData + offset, sizeof value);
  return value;
}

void TQ4xx_UI::setEffectWord(std::size_t offset, std::uint32_t value) {
  std::memcpy(mEffectData + offset, &value, sizeof value);
}

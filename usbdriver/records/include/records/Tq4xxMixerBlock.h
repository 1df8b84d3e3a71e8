// TQ4xx_UI: the 1376-byte mixer and effect block of the four TQ4XX DSP models, one layout for the driver's state,
// the two mixer requests of clients and the registry value the driver stores it in. Little-endian, packed to 4
// bytes (the 64-bit premixer starts at offset 380) so that 32-bit and 64-bit builds and clients agree.
//
// Every effect block and mix strip starts with an owner word and a change word. The owner word is a marker, not
// a reference: kOwnedMark when the part belongs to the block it sits in (set by init), 0 otherwise; a setter of
// an owned part notifies its block. The observer slots hold a function and a context of the block's kernel
// user; a copy that leaves the kernel (exportTo) carries zeros there.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/Layout.h"
#include "records/GainMatrix.h"

enum class Tq4xxPartKind : std::uint8_t { effect1, effect2, effect3, effect4, effect5, effect6, strip };

#pragma pack(push, 4)
template <Tq4xxPartKind Kind, std::size_t Parameters>
struct Tq4xxPart {
  static constexpr Tq4xxPartKind kKind = Kind;
  static constexpr std::size_t kParameters = Parameters;
  std::uint32_t mOwner;
  std::uint32_t mChange;
  std::int32_t mParameters[Parameters];
};

using EffectBlock1 = Tq4xxPart<Tq4xxPartKind::effect1, 7>;
using EffectBlock2 = Tq4xxPart<Tq4xxPartKind::effect2, 2>;
using EffectBlock3 = Tq4xxPart<Tq4xxPartKind::effect3, 4>;
using EffectBlock4 = Tq4xxPart<Tq4xxPartKind::effect4, 5>;
using EffectBlock5 = Tq4xxPart<Tq4xxPartKind::effect5, 3>;
using EffectBlock6 = Tq4xxPart<Tq4xxPartKind::effect6, 1>;
using MixStrip = Tq4xxPart<Tq4xxPartKind::strip, 7>;

struct TQ4xx_UI {
  static constexpr std::uint32_t kOwnedMark = 1;
  // Flags: the parts a client's block asks to apply, and the two start-up requests.
  static constexpr std::uint32_t kParametersChanged = 1u << 0;
  static constexpr std::uint32_t kPremixerChanged = 1u << 1;
  static constexpr std::uint32_t kMixerDataChanged = 1u << 2;
  static constexpr std::uint32_t kEffectDataChanged = 1u << 3;
  static constexpr std::uint32_t kClientFlags = 15;
  static constexpr std::uint32_t kNeedsInit = 1u << 30;
  static constexpr std::uint32_t kLoadedFromRegistry = 1u << 31;
  static constexpr std::size_t kStrips = 5;
  static constexpr std::size_t kModeWords = 5;
  static constexpr std::size_t kMixerDataBytes = 64;
  static constexpr std::size_t kEffectDataBytes = 256;
  // Within the effect data: the send-effect and the dynamics-effect word.
  static constexpr std::size_t kSendEffectOffset = 144;
  static constexpr std::size_t kDynamicsEffectOffset = 148;
  static constexpr std::size_t kBusGains = 8;

  // Called with (context, block) when an owned part changed; true acknowledges, so that the next change is
  // told again.
  using Observer = bool (*)(void* context, TQ4xx_UI* block);

  std::uint32_t mFlags;
  EffectBlock1 mEffect1;
  EffectBlock2 mEffect2[2];
  EffectBlock3 mEffect3;
  EffectBlock4 mEffect4;
  EffectBlock5 mEffect5;
  EffectBlock6 mEffect6;
  std::uint32_t mNotifyGuard;
  std::uint32_t mInitialised;  // 1 after init
  std::uint32_t mReserved164;  // 0 after init
  std::int32_t mModeWords[kModeWords];
  MixStrip mStrips[kStrips];
  std::int32_t mEffectB;
  std::int32_t mEffectA;
  std::int32_t mWord376;  // -1 after init
  GainMatrix mPremixer;
  std::uint8_t mMixerData[kMixerDataBytes];
  std::uint8_t mEffectData[kEffectDataBytes];
  std::int32_t mWord1212;
  std::int32_t mStripWords[4];
  std::int64_t mBusRows[2][kBusGains];
  std::uint64_t mObserverFunction;
  std::uint64_t mObserverContext;

  // The whole block to its initial state; no notification while it runs. stereo: the stereo-mix mode's defaults.
  void init(Observer observer, void* context, bool stereo);
  // Clamps value to the parameter's limits and stores it; an owned part that changed notifies the block.
  // Answers the stored value; an index past the part's parameters (or a strip parameter other than p5) changes
  // nothing and answers 0.
  template <typename Part>
  std::int32_t setParameter(Part& part, std::size_t index, std::int32_t value);
  // The effect words with their rate rules (rate 0: no rules); each answers the word now stored.
  std::int32_t setEffectA(std::int32_t value, std::uint32_t rate);
  std::int32_t setEffectB(std::int32_t value, std::uint32_t rate);
  std::int32_t getEffectA() const { return mEffectA; }
  std::int32_t getEffectB() const { return mEffectB; }
  // Tells the observer of a change once, again only after it acknowledged; without an observer nothing waits.
  void notifyChanged();
  // Mode words, strip and effect parameters and the words beside them, without limits or notification.
  static void assignParameters(TQ4xx_UI& destination, const TQ4xx_UI& source);
  // assignParameters, then premixer (clamped), mixer data and effect data.
  static void assignAll(TQ4xx_UI& destination, const TQ4xx_UI& source);
  // The premixer := source, every gain clamped.
  void setPremixer(const GainMatrix& source);
  // A copy for a client or the registry: the observer slots zero.
  void exportTo(TQ4xx_UI& destination) const;

  std::uint32_t sendEffect() const { return effectWord(kSendEffectOffset); }
  std::uint32_t dynamicsEffect() const { return effectWord(kDynamicsEffectOffset); }
  void setSendEffect(std::uint32_t value) { setEffectWord(kSendEffectOffset, value); }
  void setDynamicsEffect(std::uint32_t value) { setEffectWord(kDynamicsEffectOffset, value); }

 private:
  std::uint32_t effectWord(std::size_t offset) const;
  void setEffectWord(std::size_t offset, std::uint32_t value);
};
#pragma pack(pop)

LAYOUT_SIZE(EffectBlock1, 36);
LAYOUT_SIZE(EffectBlock2, 16);
LAYOUT_SIZE(EffectBlock3, 24);
LAYOUT_SIZE(EffectBlock4, 28);
LAYOUT_SIZE(EffectBlock5, 20);
LAYOUT_SIZE(EffectBlock6, 12);
LAYOUT_SIZE(MixStrip, 36);
LAYOUT_SIZE(TQ4xx_UI, 1376);
LAYOUT_ALIGN(TQ4xx_UI, 4);
LAYOUT_OFFSET(TQ4xx_UI, mFlags, 0);
LAYOUT_OFFSET(TQ4xx_UI, mEffect1, 4);
LAYOUT_OFFSET(TQ4xx_UI, mEffect2, 40);
LAYOUT_OFFSET(TQ4xx_UI, mEffect2[1], 56);
LAYOUT_OFFSET(TQ4xx_UI, mEffect3, 72);
LAYOUT_OFFSET(TQ4xx_UI, mEffect4, 96);
LAYOUT_OFFSET(TQ4xx_UI, mEffect5, 124);
LAYOUT_OFFSET(TQ4xx_UI, mEffect6, 144);
LAYOUT_OFFSET(TQ4xx_UI, mNotifyGuard, 156);
LAYOUT_OFFSET(TQ4xx_UI, mInitialised, 160);
LAYOUT_OFFSET(TQ4xx_UI, mReserved164, 164);
LAYOUT_OFFSET(TQ4xx_UI, mModeWords, 168);
LAYOUT_OFFSET(TQ4xx_UI, mStrips, 188);
LAYOUT_OFFSET(TQ4xx_UI, mStrips[4], 332);
LAYOUT_OFFSET(TQ4xx_UI, mEffectB, 368);
LAYOUT_OFFSET(TQ4xx_UI, mEffectA, 372);
LAYOUT_OFFSET(TQ4xx_UI, mWord376, 376);
LAYOUT_OFFSET(TQ4xx_UI, mPremixer, 380);
LAYOUT_OFFSET(TQ4xx_UI, mMixerData, 892);
LAYOUT_OFFSET(TQ4xx_UI, mEffectData, 956);
LAYOUT_OFFSET(TQ4xx_UI, mWord1212, 1212);
LAYOUT_OFFSET(TQ4xx_UI, mStripWords, 1216);
LAYOUT_OFFSET(TQ4xx_UI, mBusRows, 1232);
LAYOUT_OFFSET(TQ4xx_UI, mBusRows[1], 1296);
LAYOUT_OFFSET(TQ4xx_UI, mObserverFunction, 1360);
LAYOUT_OFFSET(TQ4xx_UI, mObserverContext, 1368);
static_assert(offsetof(TQ4xx_UI, mEffectData) + TQ4xx_UI::kSendEffectOffset == 1100);
static_assert(offsetof(TQ4xx_UI, mEffectData) + TQ4xx_UI::kDynamicsEffectOffset == 1104);

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codecs/DmaCodecHooks.h"
#include "codecs/DmaCodecSets.h"
#include "codecs/PortableDmaCodecs.h"

namespace {

// The probe a test forces: its answer and the features it was asked for.
ULONG sForcedAnswer = 0;
std::vector<ULONG> sProbedFeatures;

ULONG forcedProbe(ULONG feature) {
  sProbedFeatures.push_back(feature);
  return sForcedAnswer;
}

void raiseIllegalInstruction() {
  asm volatile("ud2");
}

// A probe whose test instruction faults, caught by the real guard.
ULONG faultingProbe(ULONG feature) {
  sProbedFeatures.push_back(feature);
  return runsWithoutException(raiseIllegalInstruction);
}

ULONG junkCodec(DmaCodecArgs*) {
  return 0;
}
void junkHook(void*) {}

// The set expected in the table's entries: every entry portable; the plain x86 set where it has
// members, the rest portable; the MMX/SSE set for 6..39 and the plain x86 table below it. A 64-bit build
// fills every mode but the portable one with its vector set: GFNI, SSSE3 or SSE2, the first the processor has.
enum class Expected { kPortable, kPlainX86, kMmx };

DmaCodecFn expectedCodec(Expected expected, ULONG entry) {
#if defined(__i386__)
  const bool x86Entry = (entry >= 6 && entry <= 27) || (entry >= 34 && entry <= 38);
  if (expected == Expected::kMmx && entry >= 6) {
    return mmxDmaCodecs()[entry];
  }
  if (expected != Expected::kPortable && x86Entry) {
    return x86DmaCodecs()[entry];
  }
#else
  if (expected != Expected::kPortable) {
    __builtin_cpu_init();
    if (!__builtin_cpu_supports("ssse3")) {
      return sse2DmaCodecs()[entry];
    }
    return __builtin_cpu_supports("gfni") ? gfniDmaCodecs()[entry] : ssse3DmaCodecs()[entry];
  }
#endif
  return portableDmaCodecs()[entry];
}

bool savesState(Expected expected) {
#if defined(__i386__)
  return expected == Expected::kMmx;
#else
  static_cast<void>(expected);
  return false;
#endif
}

struct ModeCase {
  std::string name;
  ULONG mode;
  ProcessorFeatureProbe probe;
  ULONG answer;
  Expected expected;
  bool probes;  // asks the probe for the SSE integer instructions, once
};

void PrintTo(const ModeCase& c, std::ostream* out) {
  *out << c.name;
}

std::vector<ModeCase> modeCases() {
  return {
      {"PortableWithSse", DmaCodecMode::kPortable, forcedProbe, 1, Expected::kPortable, false},
      {"PortableWithoutSse", DmaCodecMode::kPortable, forcedProbe, 0, Expected::kPortable, false},
      {"PlainX86WithSse", DmaCodecMode::kPlainX86, forcedProbe, 1, Expected::kPlainX86, false},
      {"PlainX86WithoutSse", DmaCodecMode::kPlainX86, forcedProbe, 0, Expected::kPlainX86, false},
      {"FastestWithSse", DmaCodecMode::kFastest, forcedProbe, 1, Expected::kMmx, true},
      {"FastestWithoutSse", DmaCodecMode::kFastest, forcedProbe, 0, Expected::kPlainX86, true},
      {"FastestFaulting", DmaCodecMode::kFastest, faultingProbe, 0, Expected::kPlainX86, true},
      {"AutomaticWithSse", DmaCodecMode::kAutomatic, forcedProbe, 1, Expected::kMmx, true},
      {"AutomaticWithoutSse", DmaCodecMode::kAutomatic, forcedProbe, 0, Expected::kPlainX86, true},
      {"AutomaticFaulting", DmaCodecMode::kAutomatic, faultingProbe, 0, Expected::kPlainX86, true},
      {"Mode4WithSse", 4, forcedProbe, 1, Expected::kMmx, true},
      {"ModeMaxWithoutSse", 0xFFFFFFFF, forcedProbe, 0, Expected::kPlainX86, true},
  };
}

class InitDmaCodecs : public testing::TestWithParam<ModeCase> {
 protected:
  void SetUp() override {
    sForcedAnswer = GetParam().answer;
    sProbedFeatures.clear();
  }
};

TEST_P(InitDmaCodecs, FillsEveryEntryAndBothHooksWithTheModesSets) {
  const ModeCase& c = GetParam();
  DmaCodecTable table;
  DmaCodecSet junk;
  junk.fill(junkCodec);
  table.install(junk);
  table.setHooks(junkHook, junkHook);

  initDmaCodecs(table, c.mode, c.probe);

  for (ULONG entry = 0; entry < DmaCodecEntry::kCount; ++entry) {
    EXPECT_EQ(table.codec(entry), expectedCodec(c.expected, entry)) << "entry " << entry;
  }
  EXPECT_EQ(table.saveHook(), savesState(c.expected) ? saveFpuState : emptyFunction);
  EXPECT_EQ(table.restoreHook(), savesState(c.expected) ? restoreFpuState : emptyFunction);
#if defined(__i386__)
  EXPECT_EQ(sProbedFeatures, c.probes ? std::vector<ULONG>{ProcessorFeature::kSseInteger} : std::vector<ULONG>{});
#else
  EXPECT_TRUE(sProbedFeatures.empty());
#endif
}

INSTANTIATE_TEST_SUITE_P(Modes, InitDmaCodecs, testing::ValuesIn(modeCases()),
                         [](const testing::TestParamInfo<ModeCase>& info) { return info.param.name; });

TEST(InitDmaCodecsDriverTable, FillsTheDriverTableWithTheFastestSetTheProcessorAllows) {
  initDmaCodecs(DmaCodecMode::kAutomatic);
  const Expected expected =
      isProcessorFeaturePresent(ProcessorFeature::kSseInteger) ? Expected::kMmx : Expected::kPlainX86;
  for (ULONG entry = 0; entry < DmaCodecEntry::kCount; ++entry) {
    EXPECT_EQ(dmaCodecTable().codec(entry), expectedCodec(expected, entry)) << "entry " << entry;
  }
  EXPECT_EQ(dmaCodecTable().saveHook(), savesState(expected) ? saveFpuState : emptyFunction);
}

}  // namespace

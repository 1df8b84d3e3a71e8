// Every converter of every vector set against its portable member.
#include "codecs/IsoCodecSets.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CodecTestData.h"
#include "NamedIsoCodecs.h"

#if defined(__i386__) || defined(__x86_64__)

namespace {

using testdata::Fill;

constexpr std::uint8_t kUntouched = 0xA5;
// Host words per device sample that an output converter may read: a 6-channel host frame onto 2 device channels.
constexpr std::uint32_t kMostHostWordsPerSample = 3;
// Counts up to this cover every phase of every vector step (the longest step is 8 frames of 12 bytes).
constexpr std::uint32_t kLongestCount = 400;

struct Member {
  std::string set;
  unsigned converter;
  IsoCodecFn codec;

  IsoCodecFn portable() const { return portableIsoCodecs()[converter]; }
  bool isEncoder() const { return converter >= IsoConverter::kFirstEncoder; }
};

void PrintTo(const Member& member, std::ostream* os) {
  *os << member.set << " " << isoConverterName(member.converter);
}

bool runsHere(const std::string& set) {
  __builtin_cpu_init();
  return set == "Sse2" ? __builtin_cpu_supports("sse2") != 0 : __builtin_cpu_supports("ssse3") != 0;
}

std::vector<Member> vectorMembers() {
  std::vector<Member> members;
  const std::pair<std::string, const IsoCodecSet*> sets[] = {{"Sse2", &sse2IsoCodecs()}, {"Ssse3", &ssse3IsoCodecs()}};
  for (const auto& [name, set] : sets) {
    for (unsigned converter = 0; converter < IsoConverter::kCount; ++converter) {
      members.push_back({name, converter, (*set)[converter]});
    }
  }
  return members;
}

struct Outcome {
  std::uint32_t result;
  std::vector<std::uint8_t> destination;

  bool operator==(const Outcome&) const = default;
};

void PrintTo(const Outcome& outcome, std::ostream* os) {
  *os << "result " << outcome.result;
}

// Runs codec into a destination of capacity bytes followed by untouched bytes; the source is exactly as long
// as the converter may read.
Outcome call(IsoCodecFn codec, const std::vector<std::uint8_t>& source, std::uint32_t count, std::uint32_t capacity,
             bool withSource, bool withDestination) {
  Outcome outcome{0, std::vector<std::uint8_t>(capacity + 32, kUntouched)};
  const IsoCodecArgs args{withDestination ? outcome.destination.data() : nullptr, withSource ? source.data() : nullptr,
                          count, capacity};
  outcome.result = codec(&args);
  return outcome;
}

class VectorIsoMember : public testing::TestWithParam<Member> {
 protected:
  void SetUp() override {
    if (!runsHere(GetParam().set)) {
      GTEST_SKIP() << "the processor lacks " << GetParam().set;
    }
  }

  // The source bytes a call with count reads at most.
  std::size_t sourceBytes(std::uint32_t count) const {
    return GetParam().isEncoder() ? 4 * kMostHostWordsPerSample * std::size_t{count} : count;
  }
};

TEST_P(VectorIsoMember, MatchesThePortableMemberForEveryCountOnRandomZeroAndOneData) {
  const Member& m = GetParam();
  for (Fill fill : {Fill::Random, Fill::Zeros, Fill::Ones}) {
    for (std::uint32_t count = 0; count <= kLongestCount; ++count) {
      const std::vector<std::uint8_t> source = testdata::bytes(sourceBytes(count), fill, count + 1);
      // Room for everything, then a capacity that cuts the conversion short at an odd place.
      for (const std::uint32_t capacity : {8 * count + 64, (3 * count) / 2 + 1}) {
        ASSERT_EQ(call(m.codec, source, count, capacity, true, true),
                  call(m.portable(), source, count, capacity, true, true))
            << testdata::fillName(fill) << " count " << count << " capacity " << capacity;
      }
    }
  }
}

TEST_P(VectorIsoMember, MatchesThePortableMemberForANullRecordSourceOrDestination) {
  const Member& m = GetParam();
  EXPECT_EQ(m.codec(nullptr), m.portable()(nullptr));
  const std::vector<std::uint8_t> source = testdata::bytes(sourceBytes(96), Fill::Random);
  EXPECT_EQ(call(m.codec, source, 96, 1024, false, true), call(m.portable(), source, 96, 1024, false, true));
  EXPECT_EQ(call(m.codec, source, 96, 1024, true, false), call(m.portable(), source, 96, 1024, true, false));
}

INSTANTIATE_TEST_SUITE_P(AllMembers, VectorIsoMember, testing::ValuesIn(vectorMembers()),
                         [](const testing::TestParamInfo<Member>& info) {
                           return info.param.set + "_" + isoConverterName(info.param.converter);
                         });

TEST(IsoCodecSets, EveryNamedConverterMatchesItsPortableMemberWhicheverSetIsChosen) {
  const std::vector<std::uint8_t> source = testdata::bytes(4 * kMostHostWordsPerSample * 101, Fill::Random);
  for (const bool ssse3 : {false, true}) {
    selectIsoCodecs(ssse3 && runsHere("Ssse3"));
    for (unsigned converter = 0; converter < IsoConverter::kCount; ++converter) {
      EXPECT_EQ(call(kNamedIsoCodecs[converter], source, 101, 1024, true, true),
                call(portableIsoCodecs()[converter], source, 101, 1024, true, true))
          << isoConverterName(converter);
    }
  }
}

}  // namespace

#endif

// Every member of the vector sets against the portable member of its entry.
#include "codecs/DmaCodecSets.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CodecTestData.h"
#include "DmaCodecMember.h"
#include "codecs/PortableDmaCodecs.h"

#if defined(__i386__) || defined(__x86_64__)

namespace {

using dmamember::call;
using dmamember::Member;
using dmamember::Outcome;
using testdata::Fill;

// More than twice 16, so random data meets every source offset at least twice.
constexpr unsigned kRandomBlocks = 40;

// The CPU model must be initialised before __builtin_cpu_supports is asked. The Gfni set needs
// both SSSE3 and GFNI; an unknown set name would be treated like Gfni.
bool runsHere(const std::string& set) {
  __builtin_cpu_init();
  if (set == "Sse2") {
    return __builtin_cpu_supports("sse2") != 0;
  }
  return __builtin_cpu_supports("ssse3") != 0 && (set == "Ssse3" || __builtin_cpu_supports("gfni") != 0);
}

// Builds one test parameter for each set and entry, whatever the processor: the functions are only
// listed here, not run. Filtering happens in SetUp, so unsupported members appear as skipped
// instead of vanishing.
std::vector<Member> vectorMembers() {
  std::vector<Member> members;
  const std::pair<std::string, const DmaCodecSet*> sets[] = {
      {"Sse2", &sse2DmaCodecs()}, {"Ssse3", &ssse3DmaCodecs()}, {"Gfni", &gfniDmaCodecs()}};
  for (const auto& [name, set] : sets) {
    for (ULONG entry = 0; entry < DmaCodecEntry::kCount; ++entry) {
      members.push_back({name, entry, (*set)[entry]});
    }
  }
  return members;
}

class VectorDmaMember : public testing::TestWithParam<Member> {
 protected:
  // A skip in SetUp keeps the test body from running, so no instruction the processor lacks is
  // reached.
  void SetUp() override {
    if (!runsHere(GetParam().set)) {
      GTEST_SKIP() << "the processor lacks " << GetParam().set;
    }
  }
};

// Consecutive blocks of one stream, so that the carry word of the delayed layouts passes between calls; the
// source sits at every offset modulo 16 in turn.
TEST_P(VectorDmaMember, MatchesThePortableMemberOverConsecutiveRandomZeroAndOneBlocks) {
  const Member& m = GetParam();
  for (Fill fill : {Fill::Random, Fill::Zeros, Fill::Ones}) {
    const unsigned blocks = fill == Fill::Random ? kRandomBlocks : 2;
    // The 16 extra bytes leave room for the largest shift, 15, on the last block.
    const std::vector<std::uint8_t> source = testdata::bytes(blocks * m.sourceBytes() + 16, fill, m.entry + 7);
    // Both sides start from the same nonzero carry word, so ignoring the incoming carry shows in
    // the first block.
    ULONG portableCarry = testdata::words(1, Fill::Random, m.entry + 50)[0];
    ULONG memberCarry = portableCarry;
    for (unsigned block = 0; block < blocks; ++block) {
      const std::uint8_t* blockSource = source.data() + block * m.sourceBytes() + block % 16;
      const Outcome expected = call(m.portable(), blockSource, true, portableCarry);
      const Outcome actual = call(m.codec, blockSource, true, memberCarry);
      ASSERT_EQ(actual, expected) << testdata::fillName(fill) << " block " << block;
      // Each side continues from its own carry, as it would in a real stream.
      portableCarry = expected.carry;
      memberCarry = actual.carry;
    }
  }
}

// The return value for a null record must agree too. The fixed carry word lets the comparison
// cover what a call without source or destination does to it.
TEST_P(VectorDmaMember, MatchesThePortableMemberForANullRecordDestinationOrSource) {
  const Member& m = GetParam();
  EXPECT_EQ(m.codec(nullptr), m.portable()(nullptr));
  const std::vector<std::uint8_t> source = testdata::bytes(m.sourceBytes(), Fill::Random);
  EXPECT_EQ(call(m.codec, source.data(), false, 0x12345600), call(m.portable(), source.data(), false, 0x12345600));
  EXPECT_EQ(call(m.codec, nullptr, true, 0x12345600), call(m.portable(), nullptr, true, 0x12345600));
}

INSTANTIATE_TEST_SUITE_P(AllMembers, VectorDmaMember, testing::ValuesIn(vectorMembers()),
                         [](const testing::TestParamInfo<Member>& info) {
                           // GoogleTest requires unique names of letters, digits and underscores;
                           // this gives names such as Sse2Entry0.
                           return info.param.set + "Entry" + std::to_string(info.param.entry);
                         });

}  // namespace

#endif

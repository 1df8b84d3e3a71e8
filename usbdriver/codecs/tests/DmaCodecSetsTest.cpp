// Every member of the hand-written sets against the portable member of its entry.
#include "codecs/DmaCodecSets.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CodecTestData.h"
#include "DmaCodecMember.h"
#include "FpuState.h"
#include "codecs/PortableDmaCodecs.h"

#if defined(__i386__)

namespace {

using dmamember::kDestinationBytes;
using dmamember::Member;
using dmamember::Outcome;
using testdata::Fill;

// A nonzero pattern, so a codec that expects its scratch words to start at zero gives a wrong
// result.
constexpr ULONG_PTR kScratchJunk = 0xDEADBEEF;

// Collects what the two sets implement themselves. A null entry means the set has no such member,
// and an entry equal to the portable one is left out because comparing it with itself proves
// nothing.
std::vector<Member> handWrittenMembers() {
  std::vector<Member> members;
  const std::pair<std::string, const DmaCodecSet*> sets[] = {{"X86", &x86DmaCodecs()}, {"Mmx", &mmxDmaCodecs()}};
  for (const auto& [name, set] : sets) {
    for (ULONG entry = 0; entry < DmaCodecEntry::kCount; ++entry) {
      if ((*set)[entry] != nullptr && (*set)[entry] != portableDmaCodecs()[entry]) {
        members.push_back({name, entry, (*set)[entry]});
      }
    }
  }
  return members;
}

// Calls codec with a record whose scratch words hold junk, as a caller's stack may.
Outcome call(DmaCodecFn codec, const std::uint8_t* source, bool withDestination, ULONG carry) {
  // Only the scratch words and the counter matter here; dmamember::call() overwrites source,
  // destination and carry in its own copy of the record.
  DmaCodecArgs args{};
  for (ULONG_PTR& word : args.mScratch) {
    word = kScratchJunk;
  }
  args.mCounter = kScratchJunk;
  return dmamember::call(codec, source, withDestination, carry, args);
}

class HandWrittenMember : public testing::TestWithParam<Member> {
 protected:
  void SetUp() override {
    // The sets are compiled in whatever the processor is, so running an Mmx member without these
    // instructions would fault. A skip in SetUp() also keeps the test body from running.
    if (GetParam().set == "Mmx" && isProcessorFeaturePresent(ProcessorFeature::kSseInteger) == 0) {
      GTEST_SKIP() << "no SSE integer instructions";
    }
  }
};

// An Outcome holds the count, the carry and the whole 1024-byte destination. Equality therefore
// also covers gaps and bytes behind the output, which must stay as the portable member leaves
// them.
TEST_P(HandWrittenMember, MatchesThePortableMemberAcrossTwoCallsOnRandomZeroAndOneData) {
  const Member& m = GetParam();
  for (Fill fill : {Fill::Random, Fill::Zeros, Fill::Ones}) {
    for (unsigned seed = 1; seed <= (fill == Fill::Random ? 6u : 1u); ++seed) {
      // Two blocks in a row: the second call reads on where the first stopped and starts from the
      // carry that it returned.
      const std::vector<std::uint8_t> source = testdata::bytes(2 * m.sourceBytes(), fill, seed);
      const ULONG initialCarry = testdata::words(1, Fill::Random, seed + 50)[0];
      ULONG portableCarry = initialCarry;
      ULONG memberCarry = initialCarry;
      for (unsigned block = 0; block < 2; ++block) {
        const std::uint8_t* blockSource = source.data() + block * m.sourceBytes();
        const Outcome expected = call(m.portable(), blockSource, true, portableCarry);
        const Outcome actual = call(m.codec, blockSource, true, memberCarry);
        // ASSERT ends the test here, since later blocks would start from carries that already
        // differ.
        ASSERT_EQ(actual, expected) << testdata::fillName(fill) << " seed " << seed << " block " << block;
        portableCarry = expected.carry;
        memberCarry = actual.carry;
      }
    }
  }
}

// The portable member defines what happens for each null pointer, including whether silence is
// written and whether the carry is kept.
TEST_P(HandWrittenMember, MatchesThePortableMemberForANullRecordDestinationOrSource) {
  const Member& m = GetParam();
  EXPECT_EQ(m.codec(nullptr), m.portable()(nullptr));
  const std::vector<std::uint8_t> source = testdata::bytes(m.sourceBytes(), Fill::Random);
  EXPECT_EQ(call(m.codec, source.data(), false, 0x12345600), call(m.portable(), source.data(), false, 0x12345600));
  EXPECT_EQ(call(m.codec, nullptr, true, 0x12345600), call(m.portable(), nullptr, true, 0x12345600));
}

// MMX instructions mark the x87 registers as occupied. A member that returned without emms would
// make later floating-point code in the same thread fail with stack overflows, far from the cause.
TEST_P(HandWrittenMember, LeavesTheMmxStateEmpty) {
  const Member& m = GetParam();
  const std::vector<std::uint8_t> source = testdata::bytes(m.sourceBytes(), Fill::Ones);
  std::vector<std::uint8_t> destination(kDestinationBytes);
  ULONG carry = 0;
  DmaCodecArgs args{};
  args.mpSource = source.data();
  args.mpDestination = destination.data();
  args.mpCarry = &carry;
  // The tags are read directly after this call, and the buffers are set up before it, so the
  // result reflects the codec.
  m.codec(&args);
  // In the abridged form a set bit means an occupied register, so 0 means that all eight are
  // empty.
  EXPECT_EQ(fpu::abridgedTags(), 0);
}

INSTANTIATE_TEST_SUITE_P(AllMembers, HandWrittenMember, testing::ValuesIn(handWrittenMembers()),
                         [](const testing::TestParamInfo<Member>& info) {
                           return info.param.set + "Entry" + std::to_string(info.param.entry);
                         });

bool inRange(ULONG entry, ULONG first, ULONG last) {
  return entry >= first && entry <= last;
}

// Entries 28 to 33 and 39 are null in this set. Installing it over another set leaves the earlier
// members in those places, as DmaCodecTable skips null entries.
TEST(DmaCodecSets, PlainX86SetHasThePortablePackedCodecsAndItsOwnMembersFor6To27And34To38) {
  for (ULONG entry = 0; entry < DmaCodecEntry::kCount; ++entry) {
    const DmaCodecFn member = x86DmaCodecs()[entry];
    if (entry <= 5) {
      EXPECT_EQ(member, portableDmaCodecs()[entry]) << "entry " << entry;
    } else if (inRange(entry, 6, 27) || inRange(entry, 34, 38)) {
      EXPECT_NE(member, nullptr) << "entry " << entry;
      EXPECT_NE(member, portableDmaCodecs()[entry]) << "entry " << entry;
    } else {
      EXPECT_EQ(member, nullptr) << "entry " << entry;
    }
  }
}

// Entries 0 to 5 are null, so an earlier set keeps supplying them. The comparison with the plain
// x86 set shows that no member was merely borrowed from it; where that set has null, it holds
// trivially.
TEST(DmaCodecSets, MmxSetHasItsOwnMembersFor6To39Only) {
  for (ULONG entry = 0; entry < DmaCodecEntry::kCount; ++entry) {
    const DmaCodecFn member = mmxDmaCodecs()[entry];
    if (entry <= 5) {
      EXPECT_EQ(member, nullptr) << "entry " << entry;
    } else {
      EXPECT_NE(member, nullptr) << "entry " << entry;
      EXPECT_NE(member, portableDmaCodecs()[entry]) << "entry " << entry;
      EXPECT_NE(member, x86DmaCodecs()[entry]) << "entry " << entry;
    }
  }
}

}  // namespace

#endif

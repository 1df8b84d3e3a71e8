/*
 * Checks the table that maps entry numbers to codecs and holds the save and restore hooks. Sets
 * are installed in layers: a later set replaces the entries it has and leaves the others, so the
 * order of install() calls decides which codec wins. Hooks are set separately and survive an
 * install, but clear() removes them together with the codecs. The last tests call the portable
 * codecs through the table and pin the fixed count of each entry and the rule that the argument
 * record is not modified.
 */
#include <gtest/gtest.h>

#include <cstring>

#include <vector>

#include "CodecTestData.h"
#include "PortableTable.h"

namespace {

// Stands in for a codec from another set; the tests compare its address and do not call it.
ULONG returnsOne(DmaCodecArgs*) {
  return 1;
}
// The hooks serve as two distinct addresses, which would reveal swapped save and restore pointers.
void hookA(void*) {}
void hookB(void*) {}

// The fixed count of every entry: decoders host samples written, encoders host bytes consumed.
const ULONG kCounts[DmaCodecEntry::kCount] = {
    128, 128, 128, 640, 640, 640,                       // packed PCM
    16,  32,  48,  64,  80,  96,  112, 128,             // frame width 16 decoders
    72,  80,  88,  96,  104, 112, 120, 128,             // frame width 32 decoders
    80,  160, 240, 320, 480, 640, 800, 1280,            // 22..25 block, 26..29 interrupt
    400, 480, 560, 640, 320, 320, 320, 320,  400, 800,  // 30..33 block, 34..37 modes, Orvista
};

// A null codec is how a caller sees that an entry has not been filled, so a new table must not
// hold indeterminate pointers.
TEST(DmaCodecTable, IsEmptyUntilFilled) {
  const DmaCodecTable table;
  for (ULONG entry = 0; entry < DmaCodecEntry::kCount; ++entry) {
    EXPECT_EQ(table.codec(entry), nullptr) << "entry " << entry;
  }
  EXPECT_EQ(table.saveHook(), nullptr);
  EXPECT_EQ(table.restoreHook(), nullptr);
}

TEST(DmaCodecTable, PortableSetFillsEveryEntryAndLeavesTheHooks) {
  DmaCodecTable table;
  table.setHooks(hookA, hookB);
  table.install(portableDmaCodecs());
  for (ULONG entry = 0; entry < DmaCodecEntry::kCount; ++entry) {
    EXPECT_NE(table.codec(entry), nullptr) << "entry " << entry;
    EXPECT_EQ(table.codec(entry), portableDmaCodecs()[entry]) << "entry " << entry;
  }
  EXPECT_EQ(table.saveHook(), hookA);
  EXPECT_EQ(table.restoreHook(), hookB);
}

TEST(DmaCodecTable, LaterSetReplacesOnlyItsMembersAndClearEmptiesTheTable) {
  DmaCodecTable table;
  table.install(portableDmaCodecs());
  // Value initialization makes all entries null, and install() takes null as "keep the present
  // codec".
  DmaCodecSet partial{};
  partial[6] = returnsOne;
  partial[39] = returnsOne;
  table.install(partial);
  for (ULONG entry = 0; entry < DmaCodecEntry::kCount; ++entry) {
    const DmaCodecFn expected = entry == 6 || entry == 39 ? returnsOne : portableDmaCodecs()[entry];
    EXPECT_EQ(table.codec(entry), expected) << "entry " << entry;
  }
  // A full set installed again wins over the partial one: precedence follows the order of the
  // calls, not the kind of set.
  table.install(portableDmaCodecs());
  EXPECT_EQ(table.codec(6), portableDmaCodecs()[6]);

  table.setHooks(hookA, hookB);
  table.clear();
  for (ULONG entry = 0; entry < DmaCodecEntry::kCount; ++entry) {
    EXPECT_EQ(table.codec(entry), nullptr) << "entry " << entry;
  }
  EXPECT_EQ(table.saveHook(), nullptr);
  EXPECT_EQ(table.restoreHook(), nullptr);
}

// Valid entries run from 0 to kCount - 1. The first number past them and the largest ULONG must
// both give null instead of reading behind the array.
TEST(DmaCodecTable, EntriesPastTheLastCodecAreNull) {
  EXPECT_EQ(portableTable().codec(DmaCodecEntry::kCount), nullptr);
  EXPECT_EQ(portableTable().codec(0xFFFFFFFF), nullptr);
}

// The count describes the entry, not the work done, so it is the same for a null record, source or
// destination as for a full call.
TEST(DmaCodecTable, EveryEntryReturnsItsCountWhateverIsNull) {
  // Large enough for every entry's input and output.
  const std::vector<std::uint8_t> source = testdata::bytes(5120, testdata::Fill::Random);
  std::vector<std::uint8_t> destination(1024);
  for (ULONG entry = 0; entry < DmaCodecEntry::kCount; ++entry) {
    // Entries that delay a channel read and write this word, so every call gets a valid one.
    ULONG carry = 0;
    EXPECT_EQ(portableTable().codec(entry)(nullptr), kCounts[entry]) << "entry " << entry;
    EXPECT_EQ(callEntry(entry, nullptr, destination.data(), &carry), kCounts[entry]) << "entry " << entry;
    EXPECT_EQ(callEntry(entry, source.data(), nullptr, &carry), kCounts[entry]) << "entry " << entry;
    EXPECT_EQ(callEntry(entry, source.data(), destination.data(), &carry), kCounts[entry]) << "entry " << entry;
  }
}

// A caller may fill the record once and use it for several calls. The comparison covers the whole
// structure, including the scratch words and the counter.
TEST(DmaCodecTable, PortableCodecsLeaveTheRecordUntouched) {
  const std::vector<std::uint8_t> source = testdata::bytes(5120, testdata::Fill::Random);
  std::vector<std::uint8_t> destination(1024);
  ULONG carry = 0;
  for (ULONG entry = 0; entry < DmaCodecEntry::kCount; ++entry) {
    DmaCodecArgs args{};
    args.mpSource = source.data();
    args.mpDestination = destination.data();
    args.mpCarry = &carry;
    const DmaCodecArgs before = args;
    portableTable().codec(entry)(&args);
    EXPECT_EQ(std::memcmp(&args, &before, sizeof(args)), 0) << "entry " << entry;
  }
}

}  // namespace

/*
 * Checks Core::qsort, Core::swapBytes and Core::bsearch. Sorting is compared with std::sort over
 * generated key patterns and many lengths, once with plain ints and once with unaligned records.
 * Further tests pin down the algorithm itself by passing loggingCompare, which turns the element
 * pointers it receives into array positions and stores them in gCompareLog. That log needs the
 * array's address before each sort. The search tests check both the returned pointer and the
 * optional index.
 */
#include "vncore/Sort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

LONG_PTR compareInts(const void* a, const void* b) {
  const int left = *static_cast<const int*>(a);
  const int right = *static_cast<const int*>(b);
  // Compares instead of subtracting, since left - right can overflow for keys far apart, and the
  // Random pattern covers the whole int range.
  return left < right ? -1 : (left > right ? 1 : 0);
}

// A 5-byte record with no alignment: a 32-bit key and a tag that the comparison ignores.
struct Packed {
  unsigned char bytes[5];
};
// With a stride of 5, two neighbouring keys cannot both be aligned for int, which is what these
// records are meant to exercise.
static_assert(sizeof(Packed) == 5);

Packed makePacked(int key, unsigned char tag) {
  Packed packed;
  std::memcpy(packed.bytes, &key, sizeof(key));
  packed.bytes[4] = tag;
  return packed;
}

int packedKey(const void* element) {
  int key;
  // Copied out byte by byte because the element may not be aligned for an int read.
  std::memcpy(&key, element, sizeof(key));
  return key;
}

LONG_PTR comparePacked(const void* a, const void* b) {
  const int left = packedKey(a);
  const int right = packedKey(b);
  return left < right ? -1 : (left > right ? 1 : 0);
}

enum class Pattern { Sorted, Reversed, Equal, FewDistinct, Random, OrganPipe, Sawtooth };

const std::pair<Pattern, const char*> patterns[] = {
    {Pattern::Sorted, "sorted"},     {Pattern::Reversed, "reversed"},
    {Pattern::Equal, "equal"},       {Pattern::FewDistinct, "few distinct"},
    {Pattern::Random, "random"},     {Pattern::OrganPipe, "organ pipe"},
    {Pattern::Sawtooth, "sawtooth"},
};

// Builds count keys in the given pattern. Only FewDistinct and Random draw from the generator, so
// their keys depend on the calls made before with the same generator.
std::vector<int> makeKeys(Pattern pattern, size_t count, std::mt19937& random) {
  std::vector<int> keys(count);
  for (size_t i = 0; i < count; ++i) {
    const int index = static_cast<int>(i);
    const int size = static_cast<int>(count);
    switch (pattern) {
      case Pattern::Sorted:
        keys[i] = index;
        break;
      case Pattern::Reversed:
        keys[i] = size - index;
        break;
      case Pattern::Equal:
        keys[i] = 7;
        break;
      case Pattern::FewDistinct:
        keys[i] = static_cast<int>(random() % 3);
        break;
      case Pattern::Random:
        // The 32-bit value is converted to int, so about half of the keys are negative.
        keys[i] = static_cast<int>(random());
        break;
      case Pattern::OrganPipe:
        // Rises to the middle and falls again: 6 elements give 0 1 2 3 2 1.
        keys[i] = std::min(index, size - index);
        break;
      case Pattern::Sawtooth:
        keys[i] = index % 17;
        break;
    }
  }
  return keys;
}

std::vector<size_t> testLengths() {
  std::vector<size_t> lengths;
  // Covers each short length, including 0 and 1, and both sides of the change from pure selection
  // at 8 elements to partitioning at 9. The longer lengths follow below.
  for (size_t n = 0; n <= 300; ++n) {
    lengths.push_back(n);
  }
  for (size_t n : {511, 512, 513, 1000, 1024, 4097, 20011}) {
    lengths.push_back(n);
  }
  return lengths;
}

TEST(Sort, IntsAgreeWithStdSort) {
  // A fixed seed gives the same keys on each run, so a failure can be repeated.
  std::mt19937 random(12345);
  for (const auto& [pattern, name] : patterns) {
    for (size_t count : testLengths()) {
      SCOPED_TRACE(testing::Message() << name << ", " << count << " elements");
      std::vector<int> keys = makeKeys(pattern, count, random);
      std::vector<int> expected = keys;
      std::sort(expected.begin(), expected.end());
      Core::qsort(keys.data(), keys.size(), sizeof(int), compareInts);
      ASSERT_EQ(keys, expected);
    }
  }
}

// Odd-sized records: the keys come out in std::sort's order and every record is kept (a permutation).
TEST(Sort, UnalignedRecordsArePermutedIntoOrder) {
  std::mt19937 random(777);
  for (const auto& [pattern, name] : patterns) {
    for (size_t count : testLengths()) {
      SCOPED_TRACE(testing::Message() << name << ", " << count << " elements");
      const std::vector<int> keys = makeKeys(pattern, count, random);
      std::vector<Packed> records;
      for (size_t i = 0; i < count; ++i) {
        // The tag wraps after 255, so record 256 carries tag 0 again. Tags need not be unique,
        // because the check below compares whole collections of pairs.
        records.push_back(makePacked(keys[i], static_cast<unsigned char>(i)));
      }
      std::vector<std::pair<int, int>> before;
      for (const Packed& record : records) {
        before.emplace_back(packedKey(&record), record.bytes[4]);
      }
      Core::qsort(records.data(), records.size(), sizeof(Packed), comparePacked);
      std::vector<std::pair<int, int>> after;
      for (const Packed& record : records) {
        after.emplace_back(packedKey(&record), record.bytes[4]);
      }
      std::vector<int> expectedKeys = keys;
      std::sort(expectedKeys.begin(), expectedKeys.end());
      // The key order has to be checked before after is sorted below, which would hide a wrong
      // order.
      for (size_t i = 0; i < count; ++i) {
        ASSERT_EQ(after[i].first, expectedKeys[i]) << "at " << i;
      }
      // The sort may reorder records with equal keys, so both lists are put into one common order
      // by key and tag. A lost, duplicated or torn record then shows up as a difference.
      std::sort(before.begin(), before.end());
      std::sort(after.begin(), after.end());
      ASSERT_EQ(after, before);
    }
  }
}

// Records which positions of the array each comparison looked at.
struct CompareLog {
  // Start of the array being sorted. The position arithmetic is valid only while the comparison
  // receives pointers into this same array.
  const int* base = nullptr;
  std::vector<std::pair<long, long>> positions;
};
CompareLog gCompareLog;

LONG_PTR loggingCompare(const void* a, const void* b) {
  gCompareLog.positions.emplace_back(static_cast<const int*>(a) - gCompareLog.base,
                                     static_cast<const int*>(b) - gCompareLog.base);
  return compareInts(a, b);
}

TEST(Sort, EightElementsAreSortedBySelectionAlone) {
  std::vector<int> keys = {5, 3, 8, 1, 9, 2, 7, 4};
  // Set once the vector is filled; the sort works in place, so the address stays valid.
  gCompareLog = CompareLog{keys.data(), {}};
  Core::qsort(keys.data(), keys.size(), sizeof(int), loggingCompare);
  EXPECT_EQ(keys, (std::vector<int>{1, 2, 3, 4, 5, 7, 8, 9}));
  // One scan per end position, 7 + 6 + ... + 1 comparisons, each against the largest so far.
  ASSERT_EQ(gCompareLog.positions.size(), 28u);
  // In the first scan the first argument is the candidate, moving from position 1 to 7, and the
  // second is the largest so far.
  for (size_t i = 0; i < 7; ++i) {
    EXPECT_EQ(gCompareLog.positions[i].first, static_cast<long>(i + 1));
  }
}

TEST(Sort, NineElementsPartitionAroundTheMedianOfThree) {
  std::vector<int> keys = {9, 1, 8, 2, 5, 3, 7, 4, 6};
  gCompareLog = CompareLog{keys.data(), {}};
  Core::qsort(keys.data(), keys.size(), sizeof(int), loggingCompare);
  EXPECT_EQ(keys, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
  // Stops the test here if there are too few entries, as the next lines index the first three.
  ASSERT_GE(gCompareLog.positions.size(), 3u);
  // The three candidates are the first, middle and last positions, 0, 4 and 8, holding 9, 5 and 6,
  // so the median is 6. The order of these comparisons is part of what is checked.
  EXPECT_EQ(gCompareLog.positions[0], (std::pair<long, long>{0, 4}));
  EXPECT_EQ(gCompareLog.positions[1], (std::pair<long, long>{0, 8}));
  EXPECT_EQ(gCompareLog.positions[2], (std::pair<long, long>{4, 8}));
}

// Of equal elements the selection takes the first as the largest, so it moves to the end.
TEST(Sort, SelectionMovesTheFirstOfEqualElementsBackwards) {
  std::vector<Packed> records = {makePacked(4, 0), makePacked(4, 1), makePacked(4, 2)};
  Core::qsort(records.data(), records.size(), sizeof(Packed), comparePacked);
  std::string tags;
  for (const Packed& record : records) {
    tags += static_cast<char>('0' + record.bytes[4]);
  }
  // Tags 0 1 2: the first counts as the largest and changes places with the last, giving 2 1 0.
  // Among the remaining two, 2 is again first and moves back, giving 1 2 0.
  EXPECT_EQ(tags, "120");
}

TEST(Sort, RefusedArgumentsLeaveTheArrayAlone) {
  std::vector<int> keys = {3, 2, 1};
  // A null array, a null comparison and an element size of 0 are refused, while counts of 1 and 0
  // leave nothing to sort. The empty log at the end shows that the comparison was not called in
  // any of these cases.
  gCompareLog = CompareLog{keys.data(), {}};
  Core::qsort(nullptr, 3, sizeof(int), loggingCompare);
  Core::qsort(keys.data(), 3, sizeof(int), nullptr);
  Core::qsort(keys.data(), 3, 0, loggingCompare);
  Core::qsort(keys.data(), 1, sizeof(int), loggingCompare);
  Core::qsort(keys.data(), 0, sizeof(int), loggingCompare);
  EXPECT_EQ(keys, (std::vector<int>{3, 2, 1}));
  EXPECT_TRUE(gCompareLog.positions.empty());
}

TEST(SwapBytes, ExchangesAnySizeAndIgnoresTheSameAddress) {
  char a[] = "abcde";
  char b[] = "vwxyz";
  Core::swapBytes(a, b, 3);
  EXPECT_STREQ(a, "vwxde");
  EXPECT_STREQ(b, "abcyz");
  // Swapping a buffer with itself has to leave it unchanged; an exchange by XOR, for instance,
  // would zero it.
  Core::swapBytes(a, a, 5);
  EXPECT_STREQ(a, "vwxde");
  Core::swapBytes(a, b, 0);
  EXPECT_STREQ(a, "vwxde");
}

TEST(BinarySearch, FindsEachElementAndReportsAbsentKeys) {
  const int sorted[] = {1, 3, 5, 7, 9};
  struct SearchCase {
    int key;
    LONG_PTR index;
  };
  const SearchCase cases[] = {{0, -1}, {1, 0}, {2, -1}, {3, 1}, {5, 2}, {6, -1}, {7, 3}, {9, 4}, {10, -1}};
  for (const SearchCase& searchCase : cases) {
    SCOPED_TRACE(testing::Message() << "key " << searchCase.key);
    // 99 is neither a valid index nor -1, so a call that failed to write the index would be
    // noticed.
    LONG_PTR index = 99;
    void* found = Core::bsearch(&searchCase.key, sorted, 5, sizeof(int), compareInts, &index);
    EXPECT_EQ(index, searchCase.index);
    if (searchCase.index < 0) {
      EXPECT_EQ(found, nullptr);
    } else {
      EXPECT_EQ(found, &sorted[searchCase.index]);
    }
    // The index pointer may be null; the returned element stays the same.
    EXPECT_EQ(Core::bsearch(&searchCase.key, sorted, 5, sizeof(int), compareInts, nullptr), found);
  }
}

TEST(BinarySearch, EveryLengthFindsEveryElement) {
  for (int count = 1; count <= 130; ++count) {
    std::vector<int> sorted(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
      // Holds the odd numbers 1, 3, 5 and so on, which makes each even key absent, including one
      // below the first element and one above the last.
      sorted[static_cast<size_t>(i)] = 2 * i + 1;
    }
    for (int key = 0; key <= 2 * count; ++key) {
      LONG_PTR index = 99;
      void* found = Core::bsearch(&key, sorted.data(), sorted.size(), sizeof(int), compareInts, &index);
      // An odd key sits at half its value, rounded down: 7 is at index 3. Even keys give -1.
      const LONG_PTR expected = key % 2 == 1 ? key / 2 : -1;
      ASSERT_EQ(index, expected) << count << " elements, key " << key;
      ASSERT_EQ(found, expected < 0 ? nullptr : &sorted[static_cast<size_t>(expected)]);
    }
  }
}

TEST(BinarySearch, RefusedArgumentsGiveNullAndMinusOne) {
  const int sorted[] = {1, 2, 3};
  const int key = 2;
  struct RefusedCase {
    const void* key;
    const void* base;
    SIZE_T count;
    SIZE_T size;
    Core::CompareFunction compare;
  };
  // Each row spoils one argument and keeps the others valid, so no refusal can hide behind
  // another.
  const RefusedCase cases[] = {
      {nullptr, sorted, 3, sizeof(int), compareInts}, {&key, nullptr, 3, sizeof(int), compareInts},
      {&key, sorted, 0, sizeof(int), compareInts},    {&key, sorted, 3, 0, compareInts},
      {&key, sorted, 3, sizeof(int), nullptr},
  };
  for (const RefusedCase& refused : cases) {
    LONG_PTR index = 99;
    EXPECT_EQ(Core::bsearch(refused.key, refused.base, refused.count, refused.size, refused.compare, &index), nullptr);
    // The index is written on refusal too, so a caller can rely on it without checking the
    // arguments first.
    EXPECT_EQ(index, -1);
  }
}

}  // namespace

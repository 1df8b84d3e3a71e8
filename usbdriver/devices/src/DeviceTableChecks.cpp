// Compile-time checks that the device table and the family lists keep the rules of the device keys and
// of the families: every size, vendor make-up, overlap and containment.
#include <array>
#include <cstddef>
#include <initializer_list>
#include <iterator>
#include <span>
#include <string_view>

#include "devices/DeviceListRelations.h"
#include "devices/DeviceLists.h"
#include "devices/DeviceNames.h"
#include "devices/DeviceTable.h"

namespace {

using namespace DeviceListRelations;
using namespace DeviceLists;
using DeviceTableLookup::hasWord;

// --- The table ---

constexpr std::size_t wordCount(std::string_view text) {
  // Names are separated by single spaces, so a text holds one more name than it has spaces: "A B"
  // gives 2 and an empty text 0.
  std::size_t count = text.empty() ? 0 : 1;
  for (char c : text) {
    count += c == ' ' ? 1 : 0;
  }
  return count;
}

// Adds up the names in one text field of all rows; namesOf picks the field, so one function serves
// keys, labels and list-only names.
template <typename Names>
constexpr std::size_t namesInTable(Names namesOf) {
  std::size_t count = 0;
  for (const DeviceEntry& entry : kDeviceTable) {
    count += wordCount(namesOf(entry));
  }
  return count;
}

constexpr bool allDistinct(std::span<const KnownDevice> devices) {
  for (std::size_t i = 0; i < devices.size(); ++i) {
    for (std::size_t j = 0; j < i; ++j) {
      if (devices[i] == devices[j] && i != j) {
        return false;
      }
    }
  }
  return true;
}

// Only the two ends are tested, so a new vendor id has to stay between kFirstVendorId and Assorted
// for the range to hold.
static_assert(kFirstVendorId >= 0xF000 && vendorId(Vendor::Assorted) <= 0xFFFE, "vendor ids lie in 0xF000..0xFFFE");

constexpr bool everyRowIsNamedOnce() {
  for (const DeviceEntry& entry : kDeviceTable) {
    const bool named = !entry.key.empty() || !entry.labels.empty();
    // Equality is the failure: a row with both kinds of name gives true == true, and a row with
    // neither gives false == false.
    if (named == !entry.listOnlyName.empty()) {
      return false;
    }
  }
  return true;
}
static_assert(everyRowIsNamedOnce(), "a row carries a key or labels, or else a list-only name");

constexpr bool pairsAreUnique() {
  for (std::size_t i = 0; i < kDeviceCount; ++i) {
    for (std::size_t j = 0; j < i; ++j) {
      const DeviceEntry& a = kDeviceTable[i];
      const DeviceEntry& b = kDeviceTable[j];
      const bool sameVendor = a.vendor == b.vendor;
      // An all-products row clashes with every other row of its vendor, whatever the product id,
      // since both would claim the same device.
      if (sameVendor && (a.idProduct == b.idProduct || a.allProducts || b.allProducts)) {
        return false;
      }
    }
  }
  return true;
}
static_assert(pairsAreUnique(),
              "each row is one vendor and product pair; an all-products row is its vendor's only row");

// Every name on the table has its constant in DeviceNames.h, and no constant repeats another.
static_assert(namesInTable([](const DeviceEntry& e) { return e.key; }) == std::size(DeviceKeys::kAll));
static_assert(namesInTable([](const DeviceEntry& e) { return e.labels; }) == std::size(DeviceLabels::kAll));
static_assert(namesInTable([](const DeviceEntry& e) { return e.listOnlyName; }) == std::size(ListOnlyDevices::kAll));
// Labels are not held to this rule: the labels text of a row can hold several words, so several
// label constants can name one device.
static_assert(allDistinct(DeviceKeys::kAll) && allDistinct(ListOnlyDevices::kAll));

// The device keys are exactly V01-V30, V71, T01-T10, P01-P17, S01-S07, S51, W01, W02, X01-X44, X51-X74.
struct KeyRange {
  char family;
  // Both ends count, and a single key has first equal to last.
  int first;
  int last;
};
// Together 136 keys: 30 + 1 + 10 + 17 + 7 + 1 + 2 + 44 + 24. The ranges must not overlap, or
// keysAreTheKeyRanges would count a key twice.
inline constexpr KeyRange kKeyRanges[] = {{'V', 1, 30},  {'V', 71, 71}, {'T', 1, 10}, {'P', 1, 17}, {'S', 1, 7},
                                          {'S', 51, 51}, {'W', 1, 2},   {'X', 1, 44}, {'X', 51, 74}};

// A family letter followed by a number of at least minDigits digits ("V01", "B7").
struct NameText {
  // Room for the letter and two digits. Numbers must lie in 0 to 99, since 100 would give a tens
  // value of 10, which has no digit character.
  std::array<char, 4> chars{};
  std::size_t length = 0;

  constexpr NameText(char family, int number, int minDigits) {
    chars[length++] = family;
    // Keys are padded to two digits, as in V01, while bulk labels are not, as in B7.
    if (number >= 10 || minDigits == 2) {
      chars[length++] = static_cast<char>('0' + number / 10);
    }
    chars[length++] = static_cast<char>('0' + number % 10);
  }
  // Points into this object, so the text must not be used after the NameText is gone.
  constexpr std::string_view view() const { return {chars.data(), length}; }
};

constexpr bool keyIsOnTable(char family, int number) {
  const NameText key(family, number, 2);
  for (const DeviceEntry& entry : kDeviceTable) {
    if (entry.key == key.view()) {
      return true;
    }
  }
  return false;
}

constexpr bool keysAreTheKeyRanges() {
  std::size_t expected = 0;
  for (const KeyRange& range : kKeyRanges) {
    for (int number = range.first; number <= range.last; ++number) {
      if (!keyIsOnTable(range.family, number)) {
        return false;
      }
      ++expected;
    }
  }
  // Each key of the ranges was found on the table, so an equal count leaves no room for a key
  // outside them.
  return expected == std::size(DeviceKeys::kAll);
}
static_assert(keysAreTheKeyRanges(), "the device keys are the key ranges, no more");
static_assert(entryOf(DeviceKeys::X54).allProducts, "X54 stands for every product of its vendor");

// --- List sizes and release gates ---

static_assert(std::size(kSpanholt1) == 3 && std::size(kSpanholt2) == 7);
static_assert(std::size(kZelm20) == 18 && std::size(kZelm210) == 6 && std::size(kZelmStereo) == 4);
static_assert(std::size(kZelm192) == 18 && std::size(kTrellisBase) == 66 && std::size(kBulkPlatform) == 25);
static_assert(std::size(kInterruptStreaming) == 17 && std::size(kHasZvInterface) == 39);
// 49 entries but 48 pairs, which is why the noRepeats check below leaves this list out.
static_assert(std::size(kUsesZvRegularMidi) == 49 && distinctCount(kUsesZvRegularMidi) == 48,
              "one pair stands twice in the regular MIDI list");
static_assert(std::size(kLacksDigitalInput) == 43 && std::size(kFixedStreamingInterfaces) == 13);

constexpr bool noRepeats(std::initializer_list<DeviceList> lists) {
  for (DeviceList list : lists) {
    if (distinctCount(list) != list.size()) {
      return false;
    }
  }
  return true;
}
static_assert(noRepeats({kSpanholt1, kSpanholt2, kZelm20, kZelm210, kZelmStereo, kZelm192, kTrellisBase, kBulkPlatform,
                         kInterruptStreaming, kHasZvInterface, kLacksDigitalInput, kFixedStreamingInterfaces}));

// X10 is also a device key, so the namespace matters: the label is meant here, tied to one
// release.
constexpr ListMember kGatedMember{DeviceLabels::X10, kGatedRelease};
// A count of 1 together with contains shows that the gated entry is this one and no other.
static_assert(gatedCount(kZelm192) == 1 && contains(kZelm192, kGatedMember));
static_assert(gatedCount(kTrellisBase) == 1 && contains(kTrellisBase, kGatedMember));
static_assert(kGatedRelease == 0x0200);
// Counts cannot be negative, so a zero sum means that each of these lists has none.
static_assert(gatedCount(kSpanholt1) + gatedCount(kSpanholt2) + gatedCount(kZelm20) + gatedCount(kZelm210) +
                      gatedCount(kZelmStereo) + gatedCount(kBulkPlatform) + gatedCount(kInterruptStreaming) +
                      gatedCount(kHasZvInterface) + gatedCount(kUsesZvRegularMidi) + gatedCount(kLacksDigitalInput) +
                      gatedCount(kFixedStreamingInterfaces) ==
                  0,
              "only the Zelm 192 and Trellis base lists name a release");

// --- Vendor make-up ---

static_assert(makeupOf(kSpanholt1) == VendorMakeup{.vostrel = 3});
static_assert(makeupOf(kSpanholt2) == VendorMakeup{.vostrel = 7});
static_assert(makeupOf(kZelm20) == VendorMakeup{.varnel = 5, .pikard = 13});
static_assert(makeupOf(kZelm210) == VendorMakeup{.varnel = 1, .pikard = 5});
static_assert(makeupOf(kZelmStereo) == VendorMakeup{.varnel = 1, .pikard = 3});
// The device counts add up to the list size, 10 + 4 + 4 = 18; otherVendors lies outside that sum.
static_assert(makeupOf(kZelm192) == VendorMakeup{.varnel = 10, .tolva = 4, .otherDevices = 4, .otherVendors = 2});
static_assert(makeupOf(kTrellisBase) ==
              VendorMakeup{
                  .varnel = 23, .tolva = 14, .pikard = 1, .solberg = 6, .otherDevices = 22, .otherVendors = 13});
static_assert(makeupOf(kBulkPlatform) ==
              VendorMakeup{.varnel = 13, .pikard = 1, .solberg = 6, .otherDevices = 5, .otherVendors = 3});
static_assert(makeupOf(kInterruptStreaming) ==
              VendorMakeup{.varnel = 1, .tolva = 8, .otherDevices = 8, .otherVendors = 5});
static_assert(makeupOf(kHasZvInterface) ==
              VendorMakeup{.varnel = 11, .tolva = 8, .solberg = 6, .otherDevices = 14, .otherVendors = 8});
// These device counts add up to 48, not 49: the pair that stands twice is counted once. The 10
// Vostrel devices are the 3 and 7 of the two Spanholt lists, which a check below requires to be on
// this list.
static_assert(makeupOf(kUsesZvRegularMidi) ==
              VendorMakeup{
                  .varnel = 12, .tolva = 4, .pikard = 13, .vostrel = 10, .otherDevices = 9, .otherVendors = 3});
static_assert(makeupOf(kLacksDigitalInput) ==
              VendorMakeup{
                  .varnel = 10, .tolva = 6, .pikard = 10, .solberg = 5, .otherDevices = 12, .otherVendors = 9});
static_assert(entryOf(kGatedMember.device).vendor == Vendor::Varnel, "the gated entry is a maker device");

// --- Overlap and containment ---

static_assert(areDisjoint(kSpanholt1, kSpanholt2));
// All six pairings of the four lists, so a device has one Zelm family at most and the sizes can be
// summed below.
static_assert(areDisjoint(kZelm20, kZelm210) && areDisjoint(kZelm20, kZelmStereo) && areDisjoint(kZelm20, kZelm192) &&
              areDisjoint(kZelm210, kZelmStereo) && areDisjoint(kZelm210, kZelm192) &&
              areDisjoint(kZelmStereo, kZelm192));
static_assert(std::size(kZelm20) + std::size(kZelm210) + std::size(kZelmStereo) + std::size(kZelm192) == 46,
              "the four Zelm lists hold 46 devices");
// DeviceIdentity::isTrellisCompatible depends on the first containment: it does not ask for the
// Zelm 192 list itself.
static_assert(isSubset(kZelm192, kTrellisBase) && isSubset(kInterruptStreaming, kTrellisBase) &&
              isSubset(kBulkPlatform, kTrellisBase) && isSubset(kHasZvInterface, kTrellisBase));
static_assert(areDisjoint(kTrellisBase, kZelm20) && areDisjoint(kTrellisBase, kZelm210) &&
              areDisjoint(kTrellisBase, kZelmStereo));
// Keeps isVarnelBulkDevice and isInterruptStreamingDevice from both giving nonzero for one device.
static_assert(areDisjoint(kBulkPlatform, kInterruptStreaming));
static_assert(areDisjoint(kHasZvInterface, kUsesZvRegularMidi));
static_assert(isSubset(kSpanholt1, kUsesZvRegularMidi) && isSubset(kSpanholt2, kUsesZvRegularMidi) &&
              isSubset(kZelm210, kUsesZvRegularMidi));
// Neither contained nor disjoint: 11 of 18, 3 of 4 and 12 of 18 entries are shared, so moving a
// device in or out of either list can require new numbers here.
static_assert(overlap(kZelm20, kUsesZvRegularMidi) == 11 && overlap(kZelmStereo, kUsesZvRegularMidi) == 3 &&
              overlap(kZelm192, kUsesZvRegularMidi) == 12);

// --- The lists by device key ---

inline constexpr ListMember kBulkPlatformByKey[] = {
    {DeviceKeys::V01}, {DeviceKeys::V02}, {DeviceKeys::V03}, {DeviceKeys::V04}, {DeviceKeys::V05},
    {DeviceKeys::V06}, {DeviceKeys::V07}, {DeviceKeys::V08}, {DeviceKeys::V09}, {DeviceKeys::V10},
    {DeviceKeys::V11}, {DeviceKeys::V12}, {DeviceKeys::V13}, {DeviceKeys::P01}, {DeviceKeys::X01},
    {DeviceKeys::X02}, {DeviceKeys::X03}, {DeviceKeys::X04}, {DeviceKeys::X05}, {DeviceKeys::S01},
    {DeviceKeys::S02}, {DeviceKeys::S03}, {DeviceKeys::S04}, {DeviceKeys::S05}, {DeviceKeys::S06}};
// Inclusion both ways makes the two sets equal but ignores order; bulkListRunsB1ToB25 checks the
// order.
static_assert(isSubset(kBulkPlatformByKey, kBulkPlatform) && isSubset(kBulkPlatform, kBulkPlatformByKey),
              "the bulk platform list is V01-V13, P01, X01-X05, S01-S06");

constexpr bool bulkListRunsB1ToB25() {
  for (std::size_t i = 0; i < std::size(kBulkPlatform); ++i) {
    // Index 0 must carry B1 and index 24 B25, so reordering the list breaks the build even with
    // the same devices on it.
    const NameText label('B', static_cast<int>(i + 1), 1);
    if (!hasWord(entryOf(kBulkPlatform[i].device).labels, label.view())) {
      return false;
    }
  }
  return true;
}
static_assert(bulkListRunsB1ToB25());

static_assert(makeupOf(kFixedStreamingInterfaces).tolva == 6 && makeupOf(kFixedStreamingInterfaces).otherDevices == 7,
              "the fixed-interface list is T01-T06 and X06-X12");

// --- Single devices the families rely on ---

static_assert(contains(kSpanholt1, {kWideChannelMapDevice}), "the wide channel map belongs to Spanholt generation 1");
// Tq4xxData chooses the source of its mode bits by these two lists.
static_assert(isSubset(kTq4xxSwitchModeModels, kZelm192) && isSubset(kTq49kModels, kZelm192) &&
                  makeupOf(kTq4xxSwitchModeModels).tolva == 2 && makeupOf(kTq49kModels).tolva == 2,
              "the four TQ4XX mode models are TOLVA members of the Zelm 192 list");

}  // namespace

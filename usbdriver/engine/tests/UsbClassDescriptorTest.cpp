/*
 * Checks an audio format descriptor that is kept as a raw byte record, either built from channels
 * and resolution or parsed from device bytes. Results are read back through the accessors and
 * through raw(), so that the length in byte 0, the rate count in byte 7 and the three-byte rates
 * from byte 8 on are held to agree. The last tests turn the record into an HWFormatDescription,
 * where the device identity can replace the descriptor's own rates.
 */
#include "engine/UsbClassDescriptor.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "DescriptorBytes.h"
#include "devices/DeviceNames.h"
#include "devices/DeviceTable.h"
#include "kernel/ByteReader.h"

namespace {

// Descriptors are released through destroyAndDelete(1), so a plain unique_ptr with its default
// delete would not do.
struct ClassDescriptorDeleter {
  void operator()(UsbClassDescriptor* descriptor) const { descriptor->destroyAndDelete(1); }
};
using ClassDescriptorPtr = std::unique_ptr<UsbClassDescriptor, ClassDescriptorDeleter>;

ClassDescriptorPtr built(UCHAR channels, UCHAR resolution) {
  ClassDescriptorPtr descriptor(new UsbClassDescriptor);
  descriptor->buildFormatTypeI(channels, resolution);
  return descriptor;
}

// Callers often pass a temporary vector and read the descriptor after it is gone, so parse() has
// to copy the bytes it needs.
ClassDescriptorPtr parsed(const std::vector<std::uint8_t>& bytes) {
  ClassDescriptorPtr descriptor(new UsbClassDescriptor);
  ByteReader reader(bytes.data(), static_cast<ULONG>(bytes.size()));
  EXPECT_TRUE(descriptor->parse(reader));
  return descriptor;
}

// Cleared entries are listed too, as zeros, because the loop runs to rateCount().
std::vector<ULONG> ratesOf(const UsbClassDescriptor& descriptor) {
  std::vector<ULONG> rates;
  for (ULONG i = 0; i < descriptor.rateCount(); ++i) {
    rates.push_back(descriptor.rateAt(i));
  }
  return rates;
}

TEST(UsbClassDescriptor, BuildWritesAnEightByteTypeIFormat) {
  auto descriptor = built(2, 24);
  // In order: length 8, class-specific interface type 0x24, format subtype 2, format type I, 2
  // channels, 3 bytes per sample, 24 bits, no rates. A rate count of zero is what marks a format
  // as continuous.
  const std::uint8_t expected[] = {8, 0x24, 2, 1, 2, 3, 24, 0};
  EXPECT_EQ(std::memcmp(descriptor->raw(), expected, sizeof(expected)), 0);
  EXPECT_TRUE(descriptor->isFormatTypeI());
  EXPECT_TRUE(descriptor->isContinuous());
  EXPECT_EQ(descriptor->rateCount(), 0u);
}

TEST(UsbClassDescriptor, SubframeSizeFollowsTheResolution) {
  // The resolution is rounded up to whole bytes, so 20 bits take 3. The ends are special: 0 bits
  // still give 1 byte, and more than 32 bits give 0.
  const std::pair<UCHAR, UCHAR> cases[] = {{0, 1}, {8, 1}, {9, 2}, {16, 2}, {20, 3}, {24, 3}, {32, 4}, {33, 0}};
  for (const auto& [resolution, subframe] : cases) {
    EXPECT_EQ(built(2, resolution)->raw()[5], subframe) << static_cast<int>(resolution);
  }
}

TEST(UsbClassDescriptor, AddSampleRatesAppendsInBitOrder) {
  auto descriptor = built(2, 24);
  // 0x16 sets bits 1, 2 and 4, which stand for 44100, 48000 and 96000. Three rates of three bytes
  // bring the length from 8 to 17, and the format stops being continuous.
  descriptor->addSampleRates(0x16);
  EXPECT_EQ(ratesOf(*descriptor), (std::vector<ULONG>{44100, 48000, 96000}));
  EXPECT_EQ(descriptor->raw()[0], 17);
  EXPECT_EQ(descriptor->raw()[7], 3);
  EXPECT_FALSE(descriptor->isContinuous());

  auto every = built(2, 24);
  // Ten bits yield only nine rates, so one of the bits 5 to 9 adds nothing.
  every->addSampleRates(0x3FF);
  EXPECT_EQ(ratesOf(*every), (std::vector<ULONG>{32000, 44100, 48000, 88200, 96000, 176400, 192000, 352800, 384000}));
}

TEST(UsbClassDescriptor, ClearRateZeroesTheEntryAndKeepsTheCount) {
  auto descriptor = built(2, 16);
  descriptor->addSampleRates(0x06);
  descriptor->clearRate(1);
  EXPECT_EQ(descriptor->rateCount(), 2u);
  EXPECT_EQ(ratesOf(*descriptor), (std::vector<ULONG>{44100, 0}));
  // Index 2 lies just past the last entry, so nothing changes.
  descriptor->clearRate(2);
  EXPECT_EQ(ratesOf(*descriptor), (std::vector<ULONG>{44100, 0}));
}

TEST(UsbClassDescriptor, AddingRatesStopsAtTheEndOfTheRecord) {
  auto descriptor = built(2, 24);
  // 82 rates fill 8 + 82 * 3 = 254 bytes. One more would need 257, which the length byte cannot
  // hold, so it is refused and the bytes behind the last rate stay zero.
  for (ULONG i = 0; i < 82; ++i) {
    ASSERT_TRUE(descriptor->addSampleRate(1000 + i));
  }
  EXPECT_FALSE(descriptor->addSampleRate(99999));
  EXPECT_EQ(descriptor->raw()[0], 254);
  EXPECT_EQ(descriptor->rateCount(), 82u);
  EXPECT_EQ(descriptor->rateAt(81), 1081u);
  EXPECT_EQ(descriptor->raw()[254], 0);
  EXPECT_EQ(descriptor->raw()[255], 0);
}

TEST(UsbClassDescriptor, DeviceLengthNearTheEndRefusesARate) {
  // A rate more would make the length 256, which wraps to 0 in its byte. The refusal must leave
  // length, count and the byte behind the data untouched.
  std::vector<std::uint8_t> bytes = {253, 0x24, 2, 1, 2, 3, 24, 0};
  bytes.resize(253, 0x11);
  auto descriptor = parsed(bytes);
  EXPECT_FALSE(descriptor->addSampleRate(48000));
  EXPECT_EQ(descriptor->raw()[0], 253);
  EXPECT_EQ(descriptor->raw()[7], 0);
  EXPECT_EQ(descriptor->raw()[253], 0);
}

TEST(UsbClassDescriptor, FullRateCountRefusesARate) {
  // The length leaves room here, but the count is already 255. One more would wrap it to 0, which
  // reads as continuous.
  std::vector<std::uint8_t> bytes = {14, 0x24, 2, 1, 2, 3, 24, 255, 0x44, 0xAC, 0, 0x80, 0xBB, 0};
  auto descriptor = parsed(bytes);
  EXPECT_FALSE(descriptor->addSampleRate(96000));
  EXPECT_EQ(descriptor->raw()[0], 14);
}

TEST(UsbClassDescriptor, RateEntriesAreBoundedByTheLength) {
  std::vector<std::uint8_t> bytes = {14, 0x24, 2, 1, 2, 3, 24, 255, 0x44, 0xAC, 0, 0x80, 0xBB, 0};
  auto descriptor = parsed(bytes);
  // The device claims 255 rates, but (14 - 8) / 3 leaves room for 2. The bytes 44 AC 00 are
  // 0x00AC44, or 44100, low byte first.
  EXPECT_EQ(descriptor->rateCount(), 2u);
  EXPECT_EQ(ratesOf(*descriptor), (std::vector<ULONG>{44100, 48000}));
  EXPECT_EQ(descriptor->rateAt(200), 0u);
  std::uint8_t before[UsbClassDescriptor::kCapacity];
  std::memcpy(before, descriptor->raw(), sizeof(before));
  // Entry 100 would start at byte 308, far behind the descriptor's 14 bytes, so the whole record
  // must stay as it was.
  descriptor->clearRate(100);
  EXPECT_EQ(std::memcmp(before, descriptor->raw(), sizeof(before)), 0);

  // The smaller of the declared count and the number that fits wins: two rates are present, but
  // only one is declared. Seven bytes do not even reach the count byte, which gives no rates.
  auto declaredFewer = parsed({14, 0x24, 2, 1, 2, 3, 24, 1, 0x44, 0xAC, 0, 0x80, 0xBB, 0});
  EXPECT_EQ(ratesOf(*declaredFewer), (std::vector<ULONG>{44100}));
  auto tooShort = parsed({7, 0x24, 2, 1, 2, 3, 24});
  EXPECT_EQ(tooShort->rateCount(), 0u);
}

TEST(UsbClassDescriptor, RangeBoundsComeFromBytesEightAndEleven) {
  auto descriptor = parsed(DescriptorBytes().formatRange(2, 24, 8000, 192000).bytes());
  EXPECT_TRUE(descriptor->isContinuous());
  EXPECT_EQ(descriptor->lowerRate(), 8000u);
  EXPECT_EQ(descriptor->upperRate(), 192000u);
  // The bytes from 8 on are bounds here and not a list, so rateAt() answers 0. A discrete format
  // in turn has no bounds.
  EXPECT_EQ(descriptor->rateAt(0), 0u);
  auto discrete = parsed(DescriptorBytes().format(2, 24, {44100, 48000}).bytes());
  EXPECT_EQ(discrete->lowerRate(), 0u);
  EXPECT_EQ(discrete->upperRate(), 0u);
}

TEST(UsbClassDescriptor, OtherDescriptorsAreNoFormat) {
  auto general = parsed(DescriptorBytes().streamingGeneral().bytes());
  EXPECT_FALSE(general->isFormatTypeI());
  EXPECT_FALSE(general->isContinuous());
  EXPECT_EQ(general->channels(), 0u);
  EXPECT_EQ(general->resolution(), 0u);
  EXPECT_EQ(general->rateCount(), 0u);
  // The getters answer 0 for anything that is no format, yet setChannels() writes byte 4 without
  // that check.
  general->setChannels(6);
  EXPECT_EQ(general->raw()[4], 6);
  auto format = parsed(DescriptorBytes().format(1, 16, {44100}).bytes());
  format->clear();
  EXPECT_FALSE(format->isFormatTypeI());
  EXPECT_EQ(format->channels(), 0u);
}

TEST(UsbClassDescriptor, ParseTakesOnlyClassSpecificDescriptors) {
  const std::vector<std::uint8_t> endpoint = {7, 0x05, 0x81, 0x05, 192, 0, 1};
  ByteReader reader(endpoint.data(), static_cast<ULONG>(endpoint.size()));
  ClassDescriptorPtr descriptor(new UsbClassDescriptor);
  EXPECT_FALSE(descriptor->parse(reader));
  // A refused descriptor leaves the reader where it was, so the caller can try another type on the
  // same bytes.
  EXPECT_EQ(reader.position(), 0u);

  // A length of zero still consumes one byte; otherwise a loop over descriptors would never
  // advance.
  const std::vector<std::uint8_t> zeroLength = {0, 0x24, 2, 1};
  ByteReader zero(zeroLength.data(), static_cast<ULONG>(zeroLength.size()));
  EXPECT_TRUE(descriptor->parse(zero));
  EXPECT_EQ(zero.position(), 1u);

  // 20 bytes are declared but only 10 are held. The parse takes what is there and leaves the rest
  // of the record zero.
  const std::vector<std::uint8_t> cut = {20, 0x24, 2, 1, 2, 2, 16, 1, 0x44, 0xAC};
  ByteReader short_(cut.data(), static_cast<ULONG>(cut.size()));
  EXPECT_TRUE(descriptor->parse(short_));
  EXPECT_EQ(short_.remaining(), 0u);
  EXPECT_EQ(descriptor->raw()[9], 0xAC);
  EXPECT_EQ(descriptor->raw()[10], 0);
}

struct DescribeCase {
  DeviceIdentity identity;
  std::vector<ULONG> rates;
};

TEST(UsbClassDescriptor, DescribeFormatAppliesTheFixedRateLists) {
  // The descriptor itself offers only 96000. The first two identities replace that by a fixed
  // list, while the third keeps it.
  auto descriptor = parsed(DescriptorBytes().format(2, 24, {96000}).bytes());
  const DescribeCase cases[] = {
      {identityOf(DeviceKeys::W01), {32000, 44100, 48000}},
      {identityOf(DeviceKeys::X13), {44100, 48000}},
      {identityOf(DeviceKeys::V01), {96000}},
  };
  for (const DescribeCase& entry : cases) {
    HWFormatDescription format;
    // The filler shows that the fields checked below are really written, including the zero that
    // follows the last rate.
    std::memset(&format, 0x5A, sizeof(format));
    descriptor->describeFormat(format, entry.identity);
    EXPECT_EQ(format.resolution, 24);
    EXPECT_EQ(format.channels, 2);
    EXPECT_EQ(format.continuous, 0);
    EXPECT_EQ(format.lowestRate, 0u);
    ASSERT_EQ(format.rateCount, entry.rates.size());
    EXPECT_EQ(std::vector<ULONG>(format.rates, format.rates + format.rateCount), entry.rates);
    EXPECT_EQ(format.rates[format.rateCount], 0u);
  }
}

TEST(UsbClassDescriptor, DescribeFormatKeepsRangeBoundsAndAtMostSixteenRates) {
  auto range = parsed(DescriptorBytes().formatRange(2, 16, 8000, 96000).bytes());
  HWFormatDescription format;
  // The fixed list of three rates is added while the range keeps its bounds. With an empty
  // identity the same range has no discrete rates.
  range->describeFormat(format, identityOf(DeviceKeys::W01));
  EXPECT_EQ(format.continuous, 1);
  EXPECT_EQ(format.lowestRate, 8000u);
  EXPECT_EQ(format.highestRate, 96000u);
  EXPECT_EQ(format.rateCount, 3);
  range->describeFormat(format, {});
  EXPECT_EQ(format.rateCount, 0);

  std::vector<std::uint32_t> rates;
  for (std::uint32_t i = 0; i < 20; ++i) {
    rates.push_back(8000 + i);
  }
  auto many = parsed(DescriptorBytes().format(2, 16, rates).bytes());
  many->describeFormat(format, {});
  EXPECT_EQ(format.rateCount, 16);
  // Of 20 rates the first 16 are kept, so the last is 8000 + 15.
  EXPECT_EQ(format.rates[15], 8015u);
}

}  // namespace

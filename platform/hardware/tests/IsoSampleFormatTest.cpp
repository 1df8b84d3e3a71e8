/*
 * Checks how IsoSampleFormat packs the top bytes of a 32-bit host word into packet bytes, reads
 * them back, and brings out-of-range settings within limits.
 */
#include "hardware/IsoSampleFormat.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using hardware::IsoSampleFormat;
using hardware::SampleOrder;

TEST(IsoSampleFormat, EachOrderWritesAndReadsBackTheTopBitsOfTheHostWord) {
  struct Case {
    IsoSampleFormat format;
    std::vector<BYTE> bytes;
    // Bits below the sample width are lost, so 0x12345678 written in 2 bytes reads back as
    // 0x12340000.
    ULONG readBack;
  };
  const Case cases[] = {
      {{1, 2, SampleOrder::littleEndian}, {0x34, 0x12}, 0x12340000},
      {{1, 2, SampleOrder::bigEndian}, {0x12, 0x34}, 0x12340000},
      {{1, 3, SampleOrder::littleEndian}, {0x56, 0x34, 0x12}, 0x12345600},
      {{1, 3, SampleOrder::bigEndian}, {0x12, 0x34, 0x56}, 0x12345600},
      {{1, 3, SampleOrder::highLowMiddle}, {0x12, 0x56, 0x34}, 0x12345600},
      {{1, 4, SampleOrder::littleEndian}, {0x78, 0x56, 0x34, 0x12}, 0x12345678},
      {{1, 4, SampleOrder::bigEndian}, {0x12, 0x34, 0x56, 0x78}, 0x12345678},
  };
  for (const Case& item : cases) {
    SCOPED_TRACE(item.bytes.size());
    // The extra 0xEE byte at the end exposes a write past the sample width.
    std::vector<BYTE> written(item.bytes.size() + 1, 0xEE);
    item.format.write(written.data(), 0x12345678);
    EXPECT_EQ(std::vector<BYTE>(written.begin(), written.end() - 1), item.bytes);
    EXPECT_EQ(written.back(), 0xEE);
    EXPECT_EQ(item.format.read(item.bytes.data()), item.readBack);
  }
}

TEST(IsoSampleFormat, BoundedBringsChannelsWidthAndOrderIntoRange) {
  const IsoSampleFormat wide = IsoSampleFormat{0, 9, SampleOrder::highLowMiddle}.bounded();
  EXPECT_EQ(wide.channels, 1u);
  EXPECT_EQ(wide.sampleBytes, 4u);
  // The highLowMiddle order describes three bytes, so with the width bounded to 4 the order falls
  // back to bigEndian.
  EXPECT_EQ(wide.order, SampleOrder::bigEndian);
  const IsoSampleFormat many = IsoSampleFormat{99, 1, SampleOrder::littleEndian}.bounded();
  // 99 channels become 32 and 1 byte becomes 2, so a frame is 64 bytes.
  EXPECT_EQ(many.frameBytes(), 32u * 2);
}

}  // namespace

/*
 * Builds endpoint descriptors as raw bytes, has UsbEndpoint parse them and compares what it
 * reports with tables of expected values. The bytes go from a DescriptorBytes chain into a
 * ByteReader, and the position at which parse leaves that reader shows how much of the input it
 * took. The endpoints here have no parent interface; they are allocated with new and given back
 * through destroyAndDelete. Separate tests check the sorting into kinds and the packet-size limits
 * behind it.
 */
#include "engine/UsbEndpoint.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "DescriptorBytes.h"
#include "kernel/ByteReader.h"

namespace {

// The expected values are checked for refused descriptors too: an isochronous endpoint refused for
// its interval still reports its packet size and counts as 9 bytes consumed.
struct EndpointCase {
  const char* name;
  DescriptorBytes bytes;
  bool accepted;
  // Where the reader stands after parse, including the descriptors behind the endpoint that were
  // taken along: 9 for the endpoint, 6 for a companion and 7 for a class endpoint give 22.
  ULONG consumed;
  USHORT packetSize;
  USHORT transactions;
  // Bits 2-3 of the attributes: 0x05 gives 1, 0x09 gives 2 and 0x0D gives 3.
  ULONG synchronisation;
  UCHAR refresh;
  // Bit 7 of the class endpoint's attributes, so 0x83 gives 1 here and 3 in classAttributes. A
  // 7-byte endpoint with no class endpoint behind it reports 1 as well.
  UCHAR maxPacketsOnly;
  ULONG classAttributes;
  UCHAR lockDelayUnits;
  // Needs a class endpoint of seven bytes: the 6-byte one ends inside this field, which then stays
  // 0, while its attributes and units still count.
  USHORT lockDelay;
};

// GoogleTest finds this by argument lookup and shows the case name in failure messages instead of
// a byte dump of the struct.
void PrintTo(const EndpointCase& c, std::ostream* out) {
  *out << c.name;
}

// Transactions are bits 11-12 plus one: 0x1400 has 2 there and gives 3, while 0x1C00 would give 4
// and is held to 3. The packet size is the low 11 bits, so 0xFFFF gives 0x7FF. Among the refused
// input, a descriptor of 6 bytes or one cut off by the end of the data leaves the reader at 0,
// whereas a wrong type leaves it behind the two header bytes.
std::vector<EndpointCase> endpointCases() {
  return {
      // bInterval: isochronous endpoints of 16 bytes or more only with 1 or 4.
      {"IsocInterval2Refused", DescriptorBytes().endpoint(0x81, 0x05, 200, 2), false, 9, 200, 1, 1, 3, 0, 0, 0, 0},
      {"IsocInterval1Kept", DescriptorBytes().endpoint(0x81, 0x05, 200, 1), true, 9, 200, 1, 1, 3, 0, 0, 0, 0},
      {"IsocInterval4Kept", DescriptorBytes().endpoint(0x81, 0x05, 200, 4), true, 9, 200, 1, 1, 3, 0, 0, 0, 0},
      {"SmallIsocInterval2Kept", DescriptorBytes().endpoint(0x06, 0x09, 15, 2), true, 9, 15, 1, 2, 3, 0, 0, 0, 0},
      {"InterruptInterval8Kept", DescriptorBytes().endpoint(0x83, 0x03, 64, 8), true, 9, 64, 1, 0, 3, 0, 0, 0, 0},
      {"BulkInterval0Kept", DescriptorBytes().endpoint(0x02, 0x02, 512, 0), true, 9, 512, 1, 0, 3, 0, 0, 0, 0},
      // wMaxPacketSize: bits 11-12 give the transactions per microframe, held to 3.
      {"HighBandwidth0C00", DescriptorBytes().endpoint(0x81, 0x0D, 0x0C00, 1), true, 9, 0x400, 2, 3, 3, 0, 0, 0, 0},
      {"HighBandwidth1400", DescriptorBytes().endpoint(0x81, 0x05, 0x1400, 1), true, 9, 0x400, 3, 1, 3, 0, 0, 0, 0},
      {"HighBandwidth1C00Held", DescriptorBytes().endpoint(0x81, 0x05, 0x1C00, 1), true, 9, 0x400, 3, 1, 3, 0, 0, 0, 0},
      {"AllBitsSet", DescriptorBytes().endpoint(0x81, 0x05, 0xFFFF, 1), true, 9, 0x7FF, 3, 1, 3, 0, 0, 0, 0},
      // 7-byte endpoints and what follows an endpoint.
      {"SevenBytesAlone", DescriptorBytes().endpoint(0x81, 0x05, 192, 1, 7), true, 7, 192, 1, 1, 0, 1, 0, 0, 0},
      {"SevenBytesWithClassEndpoint", DescriptorBytes().endpoint(0x81, 0x05, 192, 1, 7).classEndpoint(0x01, 2, 0x0102),
       true, 14, 192, 1, 1, 0, 0, 1, 2, 0x0102},
      {"ClassEndpointMaxPacketsOnly", DescriptorBytes().isoOut(0x01, 192).classEndpoint(0x83, 1, 0x0005), true, 16, 192,
       1, 2, 3, 1, 3, 1, 5},
      {"SixByteClassEndpoint", DescriptorBytes().isoOut(0x01, 192).classEndpoint(0x02, 1, 0x0005, 6), true, 15, 192, 1,
       2, 3, 0, 2, 1, 0},
      {"LongClassEndpoint", DescriptorBytes().isoOut(0x01, 192).classEndpoint(0x01, 1, 0x0203, 10), true, 19, 192, 1, 2,
       3, 0, 1, 1, 0x0203},
      {"ShortClassEndpointIsPassedOver", DescriptorBytes().isoOut(0x01, 192).classEndpoint(0x01, 1, 0x0203, 3), true,
       12, 192, 1, 2, 3, 0, 0, 0, 0},
      {"CompanionBeforeClassEndpoint", DescriptorBytes().isoOut(0x01, 192).companion().classEndpoint(0x01, 0, 0), true,
       22, 192, 1, 2, 3, 0, 1, 0, 0},
      {"LongEndpointIsSkippedByItsLength", DescriptorBytes().endpoint(0x81, 0x02, 64, 0, 12), true, 12, 64, 1, 0, 3, 0,
       0, 0, 0},
      {"NextEndpointIsNotConsumed", DescriptorBytes().endpoint(0x01, 0x09, 100, 1).endpoint(0x02, 0x0D, 100, 1), true,
       9, 100, 1, 2, 3, 0, 0, 0, 0},
      // Refused descriptors.
      {"SixBytesRefused", DescriptorBytes().endpoint(0x81, 0x05, 192, 1, 6), false, 0, 0, 0, 0, 0, 0, 0, 0, 0},
      {"CutDescriptorRefused", DescriptorBytes().raw({7, 0x05, 0x81, 0x05, 192, 0}), false, 0, 0, 0, 0, 0, 0, 0, 0, 0},
      {"OtherTypeRefused", DescriptorBytes().raw({9, 0x04, 0, 0, 0, 0, 0, 0, 0}), false, 2, 0, 0, 0, 0, 0, 0, 0, 0},
  };
}

class EndpointParsing : public ::testing::TestWithParam<EndpointCase> {};

TEST_P(EndpointParsing, DecodesTheDescriptorAndWhatFollowsIt) {
  const EndpointCase& expected = GetParam();
  const auto bytes = expected.bytes.bytes();
  ByteReader reader(bytes.data(), static_cast<ULONG>(bytes.size()));
  auto* endpoint = new UsbEndpoint(nullptr);
  // EXPECT rather than ASSERT from here on: a mismatch must not leave the test before
  // destroyAndDelete.
  EXPECT_EQ(endpoint->parse(reader), expected.accepted);
  EXPECT_EQ(reader.position(), expected.consumed);
  EXPECT_EQ(endpoint->packetSize(), expected.packetSize);
  EXPECT_EQ(endpoint->workingPacketSize(), expected.packetSize);
  EXPECT_EQ(endpoint->transactions(), expected.transactions);
  EXPECT_EQ(endpoint->synchronisation(), expected.synchronisation);
  EXPECT_EQ(endpoint->refresh(), expected.refresh);
  // The 9-byte endpoints in the table carry refresh 3 together with synch address 0x82. The 7-byte
  // form has neither field, so both must read 0.
  EXPECT_EQ(endpoint->synchAddress(), expected.refresh == 0 ? 0 : 0x82);
  EXPECT_EQ(endpoint->maxPacketsOnly(), expected.maxPacketsOnly);
  EXPECT_EQ(endpoint->classAttributes(), expected.classAttributes);
  EXPECT_EQ(endpoint->lockDelayUnits(), expected.lockDelayUnits);
  EXPECT_EQ(endpoint->lockDelay(), expected.lockDelay);
  endpoint->destroyAndDelete(1);
}

// The case names become part of the test names, so a new entry needs a unique name without spaces
// or punctuation.
INSTANTIATE_TEST_SUITE_P(Cases, EndpointParsing, ::testing::ValuesIn(endpointCases()),
                         [](const auto& info) { return std::string(info.param.name); });

struct KindCase {
  UCHAR address;
  UCHAR attributes;
  USHORT packetSize;
  const char* kinds;  // b bulk in, B bulk out, i interrupt in, I interrupt out, s isoc in, S isoc out
};

// A letter is added for each predicate that holds, so an endpoint that counted as two kinds would
// give two letters and fail the comparison.
std::string kindsOf(const UsbEndpoint& endpoint) {
  std::string kinds;
  kinds += endpoint.isBulkIn() ? "b" : "";
  kinds += endpoint.isBulkOut() ? "B" : "";
  kinds += endpoint.isInterruptIn() ? "i" : "";
  kinds += endpoint.isInterruptOut() ? "I" : "";
  kinds += endpoint.isIsocIn() ? "s" : "";
  kinds += endpoint.isIsocOut() ? "S" : "";
  return kinds;
}

TEST(UsbEndpoint, KindsFollowTypeDirectionAndPacketSize) {
  // Isochronous endpoints count as in or out only from 16 bytes up: 0x83 with 16 is one, 0x84 with
  // 15 gives no letter although parse accepts it. Control endpoints (type 0) have no letter
  // either.
  const KindCase cases[] = {
      {0x81, 0x02, 64, "b"}, {0x01, 0x02, 64, "B"}, {0x82, 0x03, 8, "i"}, {0x02, 0x03, 8, "I"}, {0x83, 0x05, 16, "s"},
      {0x03, 0x09, 16, "S"}, {0x84, 0x05, 15, ""},  {0x04, 0x01, 4, ""},  {0x80, 0x00, 64, ""},
  };
  for (const KindCase& kind : cases) {
    SCOPED_TRACE(kind.address);
    const auto bytes = DescriptorBytes().endpoint(kind.address, kind.attributes, kind.packetSize, 1).bytes();
    ByteReader reader(bytes.data(), static_cast<ULONG>(bytes.size()));
    auto* endpoint = new UsbEndpoint(nullptr);
    ASSERT_TRUE(endpoint->parse(reader));
    EXPECT_EQ(kindsOf(*endpoint), kind.kinds);
    EXPECT_EQ(endpoint->number(), kind.address & 15);
    endpoint->destroyAndDelete(1);
  }
}

TEST(UsbEndpoint, IsocOutInRangeIncludesBothBounds) {
  const auto bytes = DescriptorBytes().endpoint(0x05, 0x05, 4, 1).bytes();
  ByteReader reader(bytes.data(), static_cast<ULONG>(bytes.size()));
  auto* endpoint = new UsbEndpoint(nullptr);
  ASSERT_TRUE(endpoint->parse(reader));
  // The range check takes the 4-byte endpoint that isIsocOut turns down for being under 16. Both
  // limits belong to the range: 4 to 4 matches, 5 to 100 does not.
  EXPECT_TRUE(endpoint->isIsocOutInRange(4, 4));
  EXPECT_TRUE(endpoint->isIsocOutInRange(0, 4));
  EXPECT_FALSE(endpoint->isIsocOutInRange(5, 100));
  EXPECT_FALSE(endpoint->isIsocOut());
  HWEndpointEntry entry;
  endpoint->describe(entry);
  EXPECT_EQ(entry.wMaxPacketSize, 4);
  EXPECT_EQ(entry.bEndpointAddress, 0x05);
  endpoint->destroyAndDelete(1);
}

}  // namespace

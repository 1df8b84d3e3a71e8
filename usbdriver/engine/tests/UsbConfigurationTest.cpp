/*
 * Checks how a configuration descriptor set becomes a tree of interfaces, alternate settings,
 * formats and endpoints. The sets are mostly put together with DescriptorBytes, parsed through
 * parseConfiguration() and compared either as one model text or through the accessors. Besides the
 * tree, the configuration keeps header fields and a raw copy of the set, and the tests hold all
 * three to the same rules for cut, refused and cleared input.
 */
#include "engine/UsbConfiguration.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "DescriptorBytes.h"
#include "ModelText.h"
#include "engine/UsbInterface.h"

namespace {

// Interface 0 audio control, 1 audio out, 2 audio in, the interfaces grouped by association descriptors.
DescriptorBytes audioDevice() {
  // Alternate 0 of each streaming interface has no endpoint and so takes no bandwidth; alternate 1
  // carries the format and the isochronous endpoint. Several tests below rely on the three
  // interfaces of this set.
  DescriptorBytes set;
  set.configuration(3).association(0, 3);
  set.audioControl(0).controlHeader().clockSource(5);
  set.association(1, 1).audioStreaming(1, 0, 0);
  set.audioStreaming(1, 1, 1).streamingGeneral().format(2, 24, {44100, 48000}).isoOut(0x01, 192);
  set.association(2, 1).audioStreaming(2, 0, 0);
  set.audioStreaming(2, 1, 1).streamingGeneral().format(2, 24, {44100, 48000}).isoIn(0x82, 192);
  return set;
}

// The name becomes part of the test's name, so it must be unique and consist of letters, digits
// and underscores.
struct ModelCase {
  const char* name;
  DescriptorBytes set;
  std::string expected;
};

// GoogleTest finds this by argument lookup and prints the case by name instead of dumping its
// bytes.
void PrintTo(const ModelCase& c, std::ostream* out) {
  *out << c.name;
}

// In the expected text a line starts with interface and alternate number, then class and subclass.
// Further alternates are indented below their interface. A format reads channels x bits @ rates,
// and an endpoint reads address:type/packet size, so "ep 82:iso/192" is an isochronous IN endpoint
// of 192 bytes.
std::vector<ModelCase> modelCases() {
  // The cases fix what the parser does with the unexpected. Type 0 descriptors are passed over,
  // and an unknown type ends the current interface, losing its later endpoints while the next
  // interface is still found. Descriptors longer than usual are skipped by their own length, and
  // those too short are dropped alone. An association is passed over only if enough bytes follow
  // it; near the very end it stops the loop.
  return {
      {"InterfacesSeparatedByAssociations", audioDevice(),
       "if 0.0 c1.1 ac:1 ac:10\n"
       "if 1.0 c1.2\n"
       "  if 1.1 c1.2 cs:1 fmt 2x24@44100,48000 ep 01:iso/192\n"
       "if 2.0 c1.2\n"
       "  if 2.1 c1.2 cs:1 fmt 2x24@44100,48000 ep 82:iso/192\n"},
      {"AssociationWithRoomBehindItIsPassedOver", DescriptorBytes().configuration(1).association(0, 1).audioControl(0),
       "if 0.0 c1.1\n"},
      {"AssociationAtTheVeryEndEndsTheLoop", DescriptorBytes().configuration(1).association(0, 1).raw({0}), ""},
      {"UnknownDescriptorEndsTheInterfaceOnly",
       DescriptorBytes()
           .configuration(2)
           .interface(0, 0, 2, 255, 0)
           .endpoint(0x02, 0x02, 64, 0)
           .raw({4, 0x0F, 0, 0})
           .interface(1, 0, 0, 3, 0),
       "if 0.0 c255.0 ep 02:bulk/64\n"
       "if 1.0 c3.0\n"},
      {"DescriptorAfterTheUnknownOneIsLost",
       DescriptorBytes().configuration(1).interface(0, 0, 2, 255, 0).raw({4, 0x0F, 0, 0}).endpoint(0x02, 0x02, 64, 0),
       "if 0.0 c255.0\n"},
      {"TypeZeroDescriptorsArePassedOver",
       DescriptorBytes()
           .configuration(1)
           .interface(0, 0, 1, 255, 0)
           .raw({2, 0})
           .raw({3, 0, 0xAA})
           .endpoint(0x81, 0x02, 64, 0),
       "if 0.0 c255.0 ep 81:bulk/64\n"},
      {"LongInterfaceDescriptorIsSkippedByItsLength",
       DescriptorBytes().configuration(1).interface(0, 0, 1, 255, 0, 12).endpoint(0x81, 0x02, 512, 0),
       "if 0.0 c255.0 ep 81:bulk/512\n"},
      {"LongConfigurationDescriptorIsSkippedByItsLength",
       DescriptorBytes().configuration(1, 12).interface(0, 0, 0, 255, 0), "if 0.0 c255.0\n"},
      {"ShortInterfaceIsDroppedAndTheNextParsed",
       DescriptorBytes().configuration(2).interface(0, 0, 0, 255, 0, 6).interface(1, 0, 0, 3, 0), "if 1.0 c3.0\n"},
      {"ShortEndpointIsDroppedWholeAndTheNextKept",
       DescriptorBytes()
           .configuration(1)
           .interface(0, 0, 2, 255, 0)
           .endpoint(0x81, 0x02, 64, 0, 6)
           .endpoint(0x83, 0x03, 8, 10),
       "if 0.0 c255.0 ep 83:int/8\n"},
      {"AlternateSettingsStayWithTheirInterface",
       DescriptorBytes()
           .configuration(2)
           .audioStreaming(1, 0, 0)
           .audioStreaming(1, 1, 1)
           .format(2, 16, {48000})
           .isoOut(0x01, 192)
           .audioStreaming(1, 2, 1)
           .format(2, 24, {48000})
           .isoOut(0x01, 288)
           .interface(3, 0, 0, 1, 3),
       "if 1.0 c1.2\n"
       "  if 1.1 c1.2 fmt 2x16@48000 ep 01:iso/192\n"
       "  if 1.2 c1.2 fmt 2x24@48000 ep 01:iso/288\n"
       "if 3.0 c1.3\n"},
  };
}

class ConfigurationModel : public ::testing::TestWithParam<ModelCase> {};

// The flag starts false, so it can only be true if the parse reported success.
TEST_P(ConfigurationModel, ParsesTheTreeTheBytesDescribe) {
  bool parsed = false;
  auto configuration = parseConfiguration(GetParam().set.bytes(), &parsed);
  EXPECT_TRUE(parsed);
  EXPECT_EQ(modelText(*configuration), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, ConfigurationModel, ::testing::ValuesIn(modelCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(UsbConfiguration, KeepsTheHeaderAndACopyOfTheSet) {
  const auto bytes = audioDevice().bytes();
  bool parsed = false;
  auto configuration = parseConfiguration(bytes, &parsed);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(configuration->numInterfaces(), 3);
  EXPECT_EQ(configuration->configurationValue(), 1);
  EXPECT_EQ(configuration->configurationStringIndex(), 4);
  EXPECT_EQ(configuration->attributes(), 0x80);
  // The USB unit for this field is 2 mA, so 50 stands for 100 mA.
  EXPECT_EQ(configuration->maxPower(), 50);
  ASSERT_EQ(configuration->rawLength(), bytes.size());
  EXPECT_EQ(std::memcmp(configuration->rawData(), bytes.data(), bytes.size()), 0);
  // Parsing alone sets no configuration handle.
  EXPECT_EQ(configuration->handle(), nullptr);
}

// The parameter is the total length that the configuration header declares, whatever the set's
// real size.
class RawCopyBound : public ::testing::TestWithParam<std::uint16_t> {};

TEST_P(RawCopyBound, NeverExceedsTheBytesHeld) {
  auto bytes = audioDevice().totalLength(GetParam()).bytes();
  // The copy is the smaller of declared and held bytes: 20 keeps 20 bytes, while 0xFFFF keeps just
  // the set. The tree does not depend on the declared length, as even a total of 9 still yields
  // all three interfaces.
  const std::size_t expected = std::min<std::size_t>(GetParam(), bytes.size());
  auto configuration = parseConfiguration(bytes);
  ASSERT_EQ(configuration->rawLength(), expected);
  EXPECT_EQ(std::memcmp(configuration->rawData(), bytes.data(), expected), 0);
  EXPECT_EQ(configuration->interfaceCount(), 3);
}

INSTANTIATE_TEST_SUITE_P(Lengths, RawCopyBound, ::testing::Values(0xFFFF, 1033, 20, 9),
                         [](const ::testing::TestParamInfo<std::uint16_t>& info) {
                           // The first entry becomes Entry0_TotalLength65535; the index keeps
                           // names unique even if a length is listed twice.
                           return "Entry" + std::to_string(info.index) + "_TotalLength" + std::to_string(info.param);
                         });

// With a declared length of zero the raw pointer is null, not an empty buffer, yet the tree is
// built as usual.
TEST(UsbConfiguration, ZeroTotalLengthKeepsNoCopy) {
  auto configuration = parseConfiguration(audioDevice().totalLength(0).bytes());
  EXPECT_EQ(configuration->rawData(), nullptr);
  EXPECT_EQ(configuration->rawLength(), 0u);
  EXPECT_EQ(configuration->interfaceCount(), 3);
}

TEST(UsbConfiguration, RefusesShortOrForeignDescriptorsAndKeepsNothing) {
  // In order: no bytes at all, one byte too few, a length byte of 8, a length byte of 0, and an
  // interface type where the configuration type 2 belongs.
  const std::vector<std::vector<std::uint8_t>> refused = {
      {},
      {9, 2, 9, 0, 0, 1, 0, 0x80},
      {8, 2, 9, 0, 0, 1, 0, 0x80, 50},
      {0, 2, 9, 0, 0, 1, 0, 0x80, 50},
      {9, 4, 9, 0, 0, 1, 0, 0x80, 50},
  };
  for (const auto& bytes : refused) {
    SCOPED_TRACE(bytes.size());
    // Starts as true, so that the false below must come from the parse.
    bool parsed = true;
    auto configuration = parseConfiguration(bytes, &parsed);
    EXPECT_FALSE(parsed);
    EXPECT_EQ(configuration->interfaceCount(), 0);
    EXPECT_EQ(configuration->rawLength(), 0u);
    EXPECT_EQ(configuration->numInterfaces(), 0);
  }
}

TEST(UsbConfiguration, AFailedParseClearsAnEarlierTree) {
  const auto good = audioDevice().bytes();
  auto configuration = parseConfiguration(good);
  ASSERT_EQ(configuration->interfaceCount(), 3);
  // Nine bytes are enough, but type 4 is an interface. The refusal must still drop the tree, the
  // raw copy and the header fields of the earlier parse, so that no stale data is left.
  const std::vector<std::uint8_t> bad = {9, 4, 0, 0, 0, 0, 0, 0, 0};
  ByteReader reader(bad.data(), static_cast<ULONG>(bad.size()));
  EXPECT_FALSE(configuration->parse(reader, {}));
  EXPECT_EQ(configuration->interfaceCount(), 0);
  EXPECT_EQ(configuration->rawData(), nullptr);
  EXPECT_EQ(configuration->configurationValue(), 0);
}

// Every prefix of a set, in a buffer of exactly its size, so that a read past the end is caught.
TEST(UsbConfiguration, EveryTruncationParsesWithinTheBytesHeld) {
  const auto bytes = audioDevice().bytes();
  for (std::size_t size = 0; size <= bytes.size(); ++size) {
    SCOPED_TRACE(size);
    // For size 0 one byte is allocated, but the reader is still told that it holds none.
    std::unique_ptr<std::uint8_t[]> held(new std::uint8_t[size == 0 ? 1 : size]);
    std::memcpy(held.get(), bytes.data(), size);
    ConfigurationPtr configuration(new UsbConfiguration);
    ByteReader reader(held.get(), static_cast<ULONG>(size));
    // Nine bytes are a whole configuration header. From there on the parse succeeds however the
    // rest is cut, and the raw copy is as long as the prefix because the declared total is never
    // smaller.
    EXPECT_EQ(configuration->parse(reader, {}), size >= 9);
    EXPECT_LE(configuration->interfaceCount(), 3);
    EXPECT_EQ(configuration->rawLength(), size >= 9 ? size : 0);
  }
}

TEST(UsbConfiguration, DegenerateLengthsAlwaysComeToAnEnd) {
  // Repeated bytes act as both length and type of each descriptor. 0 and 1 are lengths too short
  // to step over a header, 4, 5, 0x21, 0x24 and 0x25 are types with a meaning in USB, and 0xFF
  // reaches past the end of the set. The main point is that the parse returns at all.
  for (std::uint8_t filler : {0x00, 0x01, 0x02, 0x04, 0x05, 0x21, 0x24, 0x25, 0xFF}) {
    SCOPED_TRACE(static_cast<int>(filler));
    DescriptorBytes set;
    set.configuration(1).interface(0, 0, 1, 1, 2);
    for (int i = 0; i < 200; ++i) {
      set.raw({filler});
    }
    const auto bytes = set.bytes();
    bool parsed = false;
    auto configuration = parseConfiguration(bytes, &parsed);
    EXPECT_TRUE(parsed);
    EXPECT_EQ(configuration->rawLength(), bytes.size());
  }
}

TEST(UsbConfiguration, FindersAnswerTheFirstInterfaceOfEachKind) {
  DescriptorBytes set;
  set.configuration(7).audioControl(0).controlHeader();
  // This input has packets of only 8 bytes. The finder for audio in passes over it and answers
  // interface 3, whose packets hold 192 bytes, so "first" means the first that qualifies.
  set.audioStreaming(1, 0, 0).audioStreaming(1, 1, 1).format(2, 16, {48000}).isoIn(0x81, 8);
  set.audioStreaming(2, 0, 0).audioStreaming(2, 1, 1).format(2, 16, {48000}).isoOut(0x02, 192);
  set.audioStreaming(3, 0, 0).audioStreaming(3, 1, 1).format(2, 16, {48000}).isoIn(0x83, 192);
  set.interface(4, 0, 2, 1, 3).interface(5, 0, 1, 3, 0).interface(6, 0, 2, 255, 0);
  auto configuration = parseConfiguration(set.bytes());
  ASSERT_EQ(configuration->interfaceCount(), 7);

  EXPECT_EQ(configuration->findAudioControlInterface(), configuration->interfaceAt(0));
  EXPECT_EQ(configuration->findAudioOutInterface(), configuration->findInterface(2));
  EXPECT_EQ(configuration->findAudioInInterface(), configuration->findInterface(3));
  EXPECT_EQ(configuration->findMidiStreamingInterface()->interfaceNumber(), 4);
  EXPECT_EQ(configuration->findHidInterface()->interfaceNumber(), 5);
  EXPECT_EQ(configuration->findVendorInterface()->interfaceNumber(), 6);
  // The interfaces are numbered 0 to 6, so 7 is unknown both as a number and as an index; a
  // negative index also answers null.
  EXPECT_EQ(configuration->findInterface(7), nullptr);
  EXPECT_EQ(configuration->interfaceAt(7), nullptr);
  EXPECT_EQ(configuration->interfaceAt(-1), nullptr);
  // Each interface found leads back to the configuration that holds it.
  EXPECT_EQ(configuration->findInterface(2)->configuration(), configuration.get());
}

TEST(UsbConfiguration, FindersAnswerNullWhereNothingMatches) {
  // The only interface has the vendor class 255, which none of the finders asked here may accept.
  auto configuration = parseConfiguration(DescriptorBytes().configuration(1).interface(0, 0, 0, 255, 0).bytes());
  EXPECT_EQ(configuration->findAudioControlInterface(), nullptr);
  EXPECT_EQ(configuration->findAudioInInterface(), nullptr);
  EXPECT_EQ(configuration->findAudioOutInterface(), nullptr);
  EXPECT_EQ(configuration->findHidInterface(), nullptr);
  EXPECT_EQ(configuration->findMidiStreamingInterface(), nullptr);
}

TEST(UsbConfiguration, SixtyFourInterfacesAreKeptAndFurtherOnesDropped) {
  DescriptorBytes set;
  // The header announces 70 interfaces and the set really holds them, so the limit of 64 is the
  // parser's own. Numbers 0 to 63 are kept, and 64 is the first one dropped.
  set.configuration(70);
  for (int i = 0; i < 70; ++i) {
    set.interface(static_cast<std::uint8_t>(i), 0, 0, 255, 0);
  }
  auto configuration = parseConfiguration(set.bytes());
  EXPECT_EQ(configuration->interfaceCount(), 64);
  EXPECT_EQ(configuration->interfaceAt(63)->interfaceNumber(), 63);
  EXPECT_EQ(configuration->findInterface(64), nullptr);
}

TEST(UsbConfiguration, ClearReleasesTheTree) {
  auto configuration = parseConfiguration(audioDevice().bytes());
  // Clearing resets the header fields along with the tree and the raw copy, so numInterfaces()
  // also goes back to 0.
  configuration->clear();
  EXPECT_EQ(configuration->interfaceCount(), 0);
  EXPECT_EQ(configuration->rawData(), nullptr);
  EXPECT_EQ(configuration->rawLength(), 0u);
  EXPECT_EQ(configuration->numInterfaces(), 0);
}

}  // namespace

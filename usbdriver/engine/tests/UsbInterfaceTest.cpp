/*
 * Feeds whole configuration descriptors to parseConfiguration and checks the interface objects
 * that come out: which endpoints and class, HID and control descriptors they hold, which alternate
 * settings survive, and what the searches over them return. The interfaces are looked up in the
 * returned configuration, which the tests keep alive while they use them. Alternate setting 0 is
 * the interface itself; further settings are child interfaces reached through alternateAt, so
 * position 0 in that list normally holds setting 1. Tests that compare log text clear the shared
 * LogSink first.
 */
#include "engine/UsbInterface.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "DescriptorBytes.h"
#include "ModelText.h"
#include "devices/DeviceNames.h"
#include "devices/DeviceTable.h"
#include "engine/UsbClassDescriptor.h"
#include "engine/UsbControlDescriptor.h"
#include "engine/UsbEndpoint.h"
#include "engine/UsbHidDescriptor.h"
#include "machine/LogSink.h"
#include "vncore/Trace.h"

namespace {

// One alternate setting's format and endpoints. Each number in packets becomes one isochronous OUT
// endpoint of that size, so the length of the list is also the endpoint count written to the
// interface descriptor.
struct Alternate {
  std::uint8_t channels;
  std::uint8_t bits;
  std::vector<std::uint32_t> rates;
  std::vector<std::uint16_t> packets;
};

// Audio-streaming interface 1: alternate setting 0 without endpoints, then one alternate setting per entry,
// numbered from 1, each with one format and isochronous OUT endpoints 1, 2, ...
std::vector<std::uint8_t> streamingInterface(const std::vector<Alternate>& alternates) {
  DescriptorBytes set;
  // The 1 is the number of interfaces, not of alternate settings: the settings added below repeat
  // interface number 1 and do not raise it.
  set.configuration(1).audioStreaming(1, 0, 0);
  std::uint8_t number = 1;
  for (const Alternate& alternate : alternates) {
    set.audioStreaming(1, number++, static_cast<std::uint8_t>(alternate.packets.size()));
    set.streamingGeneral().format(alternate.channels, alternate.bits, alternate.rates);
    std::uint8_t address = 1;
    for (std::uint16_t packet : alternate.packets) {
      set.isoOut(address++, packet);
    }
  }
  return set.bytes();
}

// Two settings count as duplicates when channels, bits, endpoint count and their single sample
// rate agree. One of them then goes only if the other has no smaller packet and at least one
// larger.
struct DuplicateCase {
  const char* name;
  std::vector<Alternate> alternates;
  std::vector<int> kept;  // alternate settings left, in order
  DeviceIdentity identity = {};
};

void PrintTo(const DuplicateCase& c, std::ostream* out) {
  *out << c.name;
}

// {192, 100} against {288, 100} drops the first, since one packet is larger and the other equal.
// {192, 100} against {288, 50} keeps both, because neither is at least as large throughout. Of
// 192, 288 and 240 only setting 2 is left, so a later, smaller setting goes as well. W01 has a
// fixed rate list, which does not count as a single rate, so a pair that would otherwise lose one
// setting stays whole.
std::vector<DuplicateCase> duplicateCases() {
  return {
      {"LargerLaterPacketStays", {{2, 24, {48000}, {192}}, {2, 24, {48000}, {288}}}, {2}},
      {"LargerEarlierPacketStays", {{2, 24, {48000}, {288}}, {2, 24, {48000}, {192}}}, {1}},
      {"EqualPacketsKeepBoth", {{2, 24, {48000}, {192}}, {2, 24, {48000}, {192}}}, {1, 2}},
      {"MixedPacketsKeepBoth", {{2, 24, {48000}, {192, 100}}, {2, 24, {48000}, {288, 50}}}, {1, 2}},
      {"TwoEndpointsLargerEverywhereStays", {{2, 24, {48000}, {192, 100}}, {2, 24, {48000}, {288, 100}}}, {2}},
      {"TwoRatesKeepBoth", {{2, 24, {44100, 48000}, {192}}, {2, 24, {44100, 48000}, {288}}}, {1, 2}},
      {"OtherRateKeepsBoth", {{2, 24, {44100}, {192}}, {2, 24, {48000}, {288}}}, {1, 2}},
      {"OtherChannelsKeepBoth", {{2, 24, {48000}, {192}}, {4, 24, {48000}, {288}}}, {1, 2}},
      {"OtherResolutionKeepsBoth", {{2, 16, {48000}, {192}}, {2, 24, {48000}, {288}}}, {1, 2}},
      {"OtherEndpointCountKeepsBoth", {{2, 24, {48000}, {192}}, {2, 24, {48000}, {288, 4}}}, {1, 2}},
      {"TheLargestOfThreeStays", {{2, 24, {48000}, {192}}, {2, 24, {48000}, {288}}, {2, 24, {48000}, {240}}}, {2}},
      {"FixedRateListsAreNoSingleRate",
       {{2, 24, {48000}, {192}}, {2, 24, {48000}, {288}}},
       {1, 2},
       identityOf(DeviceKeys::W01)},
  };
}

class DuplicateAlternates : public ::testing::TestWithParam<DuplicateCase> {};

TEST_P(DuplicateAlternates, KeepTheLargerPacketOfASingleRateFormat) {
  auto configuration = parseConfiguration(streamingInterface(GetParam().alternates), nullptr, GetParam().identity);
  UsbInterface* interface = configuration->findInterface(1);
  ASSERT_NE(interface, nullptr);
  // The settings' own numbers are collected, not their positions: once setting 1 is dropped,
  // setting 2 sits at position 0 and still reports 2.
  std::vector<int> kept;
  for (LONG i = 0; i < interface->alternateCount(); ++i) {
    kept.push_back(interface->alternateAt(i)->alternateSetting());
  }
  EXPECT_EQ(kept, GetParam().kept);
}

INSTANTIATE_TEST_SUITE_P(Cases, DuplicateAlternates, ::testing::ValuesIn(duplicateCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(UsbInterface, SeveralHidDescriptorsKeepTheEndpointsBehindThem) {
  DescriptorBytes set;
  // The HID descriptors stand between the interface and its endpoint, so the endpoint is found
  // only if the parser steps over both by their lengths.
  set.configuration(1).interface(0, 0, 1, 3, 0).hid(2).hid(1).endpoint(0x81, 0x03, 8, 10);
  auto configuration = parseConfiguration(set.bytes());
  UsbInterface* hid = configuration->findHidInterface();
  ASSERT_NE(hid, nullptr);
  EXPECT_EQ(interfaceText(*hid), "if 0.0 c3.0 ep 81:int/8 hid:2 hid:1\n");
  EXPECT_EQ(hid->findInterruptInEndpoint(), hid->endpointAt(0));
  const UsbHidDescriptor* first = hid->hidDescriptorAt(0);
  EXPECT_EQ(first->bcdHID(), 0x0111);
  EXPECT_EQ(first->countryCode(), 0);
  // The first class descriptor listed is a report descriptor, type 0x22, of 0x40 bytes.
  EXPECT_EQ(first->classDescriptorType(), 0x22);
  EXPECT_EQ(first->classDescriptorLength(), 0x40);
}

TEST(UsbInterface, ShortHidDescriptorIsDroppedWhole) {
  DescriptorBytes set;
  // A HID descriptor that lists one class descriptor takes 9 bytes, but this one stops after 6.
  // Nothing of it is stored, yet its length is still used to reach the endpoint behind it.
  set.configuration(1).interface(0, 0, 1, 3, 0).raw({6, 0x21, 0x11, 0x01, 0, 1}).endpoint(0x81, 0x03, 8, 10);
  auto configuration = parseConfiguration(set.bytes());
  EXPECT_EQ(modelText(*configuration), "if 0.0 c3.0 ep 81:int/8\n");
}

// The sink and the flag are global to the program. Text left by an earlier test would spoil the
// exact comparisons of the log, and quietDebugOutput is set to 0 so that the debug lines are
// written.
class ClockSourceLog : public ::testing::Test {
 protected:
  void SetUp() override {
    machine::LogSink::instance().clear();
    Core::quietDebugOutput = 0;
  }
};

TEST_F(ClockSourceLog, LongControlDescriptorIsCutWhileTheParserMovesPastIt) {
  DescriptorBytes set;
  // The header claims 200 bytes, more than a control descriptor object stores. Only the stored
  // copy is cut; the parser advances by the full 200, or it would not find the clock source as the
  // second descriptor.
  set.configuration(1).audioControl(0).controlHeader(200).clockSource(7);
  auto configuration = parseConfiguration(set.bytes());
  UsbInterface* control = configuration->findAudioControlInterface();
  ASSERT_NE(control, nullptr);
  ASSERT_EQ(control->controlDescriptorCount(), 2);
  const UCHAR* header = control->controlDescriptorAt(0)->raw();
  // The copy keeps the length byte as it was sent, so it can be larger than the number of bytes
  // stored: whoever walks raw() has to stop at kCapacity.
  EXPECT_EQ(header[0], 200);
  EXPECT_EQ(header[UsbControlDescriptor::kCapacity - 1], 0xAC);
  EXPECT_EQ(control->controlDescriptorAt(0)->clockSourceId(), 0);
  // Still empty here: parsing and asking the header descriptor log nothing. The message comes from
  // the interface's own clockSourceId call below.
  EXPECT_EQ(machine::LogSink::instance().text(), "");
  EXPECT_EQ(control->clockSourceId(), 7);
  EXPECT_EQ(machine::LogSink::instance().text(), "found clock source id:7\n");
}

TEST_F(ClockSourceLog, OnlyAClockSourceOfAtLeastEightBytesGivesItsId) {
  struct Case {
    std::initializer_list<std::uint8_t> descriptor;
    UCHAR id;
  };
  // The id is byte 3 and counts only with subtype 10 and a length of 8 or more: {8, 0x24, 10, 5,
  // ...} gives 5, the same start with length 7 gives 0, and so does subtype 11. A result of 0
  // therefore stands for no clock source found.
  const Case cases[] = {
      {{8, 0x24, 10, 5, 1, 7, 0, 0}, 5}, {{9, 0x24, 10, 5, 1, 7, 0, 0, 0}, 5},
      {{7, 0x24, 10, 5, 1, 7, 0}, 0},    {{4, 0x24, 10, 5}, 0},
      {{8, 0x24, 11, 5, 1, 7, 0, 0}, 0},
  };
  for (const Case& c : cases) {
    DescriptorBytes set;
    set.configuration(1).audioControl(0).raw(c.descriptor);
    auto configuration = parseConfiguration(set.bytes());
    UsbInterface* control = configuration->findAudioControlInterface();
    ASSERT_NE(control, nullptr);
    // A descriptor without a usable id is still stored; the length and subtype are judged at
    // lookup, not while parsing.
    ASSERT_EQ(control->controlDescriptorCount(), 1);
    EXPECT_EQ(control->clockSourceId(), c.id) << "bLength " << int{*c.descriptor.begin()};
  }
}

// Subclass 3 is MIDI streaming. Its class-specific descriptors, 0x24 behind the interface and 0x25
// behind the endpoint, leave nothing in the model, while the endpoint between them is kept.
TEST(UsbInterface, ClassSpecificDescriptorsOfOtherSubclassesArePassedOver) {
  DescriptorBytes set;
  set.configuration(1).interface(0, 0, 1, 1, 3).raw({7, 0x24, 1, 0, 1, 7, 0}).endpoint(0x01, 0x02, 64, 0);
  set.raw({5, 0x25, 1, 1, 1});
  auto configuration = parseConfiguration(set.bytes());
  EXPECT_EQ(modelText(*configuration), "if 0.0 c1.3 ep 01:bulk/64\n");
  EXPECT_EQ(configuration->findMidiStreamingInterface()->classDescriptorCount(), 0);
}

// An isochronous endpoint of 200 bytes is refused with interval 2 and taken with interval 4. The
// refused one's bytes are still consumed, which keeps the next in step. The setting announces two
// endpoints and ends up with one, so code must go by the model's count and not by the
// descriptor's.
TEST(UsbInterface, RefusedEndpointIsLeftOutAndTheNextKept) {
  DescriptorBytes set;
  set.configuration(1).audioStreaming(0, 0, 0).audioStreaming(0, 1, 2).format(2, 24, {48000});
  set.endpoint(0x81, 0x05, 200, 2).endpoint(0x82, 0x05, 200, 4);
  auto configuration = parseConfiguration(set.bytes());
  EXPECT_EQ(modelText(*configuration), "if 0.0 c1.2\n  if 0.1 c1.2 fmt 2x24@48000 ep 82:iso/200\n");
}

// An interface holds up to 64 endpoints. The other 6 of the 70 are dropped but still read past,
// since interface 1 behind them has to be found.
TEST(UsbInterface, SixtyFourEndpointsAreKeptAndTheNextInterfaceStillParsed) {
  DescriptorBytes set;
  set.configuration(2).interface(0, 0, 70, 255, 0);
  for (int i = 0; i < 70; ++i) {
    // The numbers wrap after 16, so addresses repeat. Repeats are stored like the rest; only the
    // limit stops them.
    set.endpoint(static_cast<std::uint8_t>(0x80 | (i & 15)), 0x02, 64, 0);
  }
  set.interface(1, 0, 0, 3, 0);
  auto configuration = parseConfiguration(set.bytes());
  ASSERT_EQ(configuration->interfaceCount(), 2);
  EXPECT_EQ(configuration->interfaceAt(0)->endpointCount(), 64);
  EXPECT_TRUE(configuration->interfaceAt(1)->isHid());
}

TEST(UsbInterface, RawCopyHoldsTheInterfaceAndEverythingUnderIt) {
  DescriptorBytes head;
  // Kept apart from the full set so that its size gives the offset at which interface 1 begins.
  head.configuration(2);
  DescriptorBytes set = head;
  set.audioStreaming(1, 0, 0).audioStreaming(1, 1, 1).format(2, 16, {48000}).isoOut(0x01, 192);
  const auto bytes = set.interface(2, 0, 0, 255, 0).bytes();
  auto configuration = parseConfiguration(bytes);
  UsbInterface* streaming = configuration->findInterface(1);
  const std::size_t start = head.bytes().size();
  // Setting 0 takes 9 bytes, setting 1 another 9, the format 11 (8 plus 3 for its one rate) and
  // the endpoint 9, which makes 38. Interface 2 ends the copy and is not part of it.
  const std::size_t length = 9 + 9 + 11 + 9;
  ASSERT_EQ(streaming->rawLength(), length);
  EXPECT_EQ(std::memcmp(streaming->rawData(), bytes.data() + start, length), 0);
  EXPECT_EQ(streaming->rawReader().size(), length);
  UsbInterface* alternate = streaming->alternateAt(0);
  // The alternate's copy starts at its own interface descriptor, 9 bytes into the parent's, and so
  // holds 29 bytes.
  ASSERT_EQ(alternate->rawLength(), length - 9);
  EXPECT_EQ(std::memcmp(alternate->rawData(), bytes.data() + start + 9, length - 9), 0);
  EXPECT_EQ(alternate->parent(), streaming);
  EXPECT_EQ(alternate->endpointAt(0)->parentInterface(), alternate);
}

// Provides interface 1 with two settings of two channels: setting 1 has 16 bits and a list of
// 44100 and 48000, setting 2 has 24 bits and a continuous range from 8000 to 96000. mInterface
// points into mConfiguration and is valid only while that lives.
class AlternateSelection : public ::testing::Test {
 protected:
  void SetUp() override {
    machine::LogSink::instance().clear();
    Core::quietDebugOutput = 0;
    DescriptorBytes set;
    set.configuration(1).audioStreaming(1, 0, 0);
    set.audioStreaming(1, 1, 1).format(2, 16, {44100, 48000}).isoOut(0x01, 192);
    set.audioStreaming(1, 2, 1).formatRange(2, 24, 8000, 96000).isoOut(0x01, 288);
    mConfiguration = parseConfiguration(set.bytes());
    mInterface = mConfiguration->findInterface(1);
    // A failed ASSERT in SetUp keeps GoogleTest from running the test body, so the tests can use
    // mInterface without checking it again.
    ASSERT_NE(mInterface, nullptr);
    ASSERT_EQ(mInterface->alternateCount(), 2);
  }

  ConfigurationPtr mConfiguration;
  UsbInterface* mInterface = nullptr;
};

TEST_F(AlternateSelection, FindAlternateZeroIsTheInterfaceItself) {
  EXPECT_EQ(mInterface->findAlternate(0), mInterface);
  EXPECT_EQ(mInterface->findAlternate(2), mInterface->alternateAt(1));
  EXPECT_EQ(mInterface->findAlternate(3), nullptr);
  // Asked of a child, number 0 finds nothing: only the interface at the top stands for setting 0.
  EXPECT_EQ(mInterface->alternateAt(0)->findAlternate(0), nullptr);
}

// Selecting empties the settings not chosen but does not remove them. Setting 1 keeps its place in
// the list and loses its endpoints, class descriptors and raw data, so its format can no longer be
// found. Whatever needs the details of the other settings has to run before the selection.
TEST_F(AlternateSelection, SelectClearsTheOtherAlternates) {
  UsbInterface* chosen = mInterface->selectAlternate(2);
  EXPECT_EQ(chosen, mInterface->alternateAt(1));
  EXPECT_EQ(machine::LogSink::instance().text(), "clear alt:1 of interface:1\n");
  UsbInterface* cleared = mInterface->alternateAt(0);
  EXPECT_EQ(cleared->endpointCount(), 0);
  EXPECT_EQ(cleared->classDescriptorCount(), 0);
  EXPECT_EQ(cleared->rawData(), nullptr);
  EXPECT_EQ(mInterface->findAlternate(0), mInterface);
  EXPECT_EQ(mInterface->findAlternateWithFormat(44100, 2, 16, {}), nullptr);
}

struct FormatQuery {
  ULONG rate;
  ULONG channels;
  ULONG resolution;
  int alternate;  // -1: none
  DeviceIdentity identity = {};
};

void PrintTo(const FormatQuery& c, std::ostream* out) {
  *out << c.rate << " Hz, " << c.channels << " channels, " << c.resolution << " bit";
}

// AlternateSelection already derives from testing::Test, so only WithParamInterface is added;
// TestWithParam would bring in Test a second time.
class FormatMatching : public AlternateSelection, public ::testing::WithParamInterface<FormatQuery> {};

TEST_P(FormatMatching, FindsTheFirstAlternateOfferingTheFormat) {
  const FormatQuery& query = GetParam();
  UsbInterface* found =
      mInterface->findAlternateWithFormat(query.rate, query.channels, query.resolution, query.identity);
  if (query.alternate < 0) {
    EXPECT_EQ(found, nullptr);
  } else {
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->alternateSetting(), query.alternate);
  }
}

// Both ends of the continuous range belong to it: 8000 and 96000 find setting 2, 96001 finds
// nothing. 32000 is not in setting 1's list and is refused without an identity; W01 makes it match
// there, X13 does not. Channels and bits must agree exactly, so 1 channel or 20 bits find nothing.
INSTANTIATE_TEST_SUITE_P(Queries, FormatMatching,
                         ::testing::Values(FormatQuery{44100, 2, 16, 1}, FormatQuery{48000, 2, 16, 1},
                                           FormatQuery{32000, 2, 16, -1}, FormatQuery{8000, 2, 24, 2},
                                           FormatQuery{96000, 2, 24, 2}, FormatQuery{96001, 2, 24, -1},
                                           FormatQuery{44100, 1, 16, -1}, FormatQuery{44100, 2, 20, -1},
                                           FormatQuery{32000, 2, 16, 1, identityOf(DeviceKeys::W01)},
                                           FormatQuery{32000, 2, 24, 2, identityOf(DeviceKeys::W01)},
                                           FormatQuery{32000, 2, 16, -1, identityOf(DeviceKeys::X13)}),
                         [](const ::testing::TestParamInfo<FormatQuery>& info) {
                           const FormatQuery& query = info.param;
                           // The index is needed because 32000 Hz with 2 channels and 16 bit
                           // occurs three times under different identities, and GoogleTest demands
                           // distinct names. The first entry becomes Entry0_44100Hz2Ch16Bit.
                           return "Entry" + std::to_string(info.index) + "_" + std::to_string(query.rate) + "Hz" +
                                  std::to_string(query.channels) + "Ch" + std::to_string(query.resolution) + "Bit";
                         });

// The class is checked on the interface being searched: setting 1 matches when asked directly, but
// the search gives null once its parent's class is 255. markAudioStreaming puts the class back,
// and the same search succeeds.
TEST_F(AlternateSelection, OnlyAudioStreamingInterfacesSearchTheirAlternates) {
  EXPECT_TRUE(mInterface->alternateAt(0)->matchesFormat(44100, 2, 16, {}));
  mInterface->fields().bInterfaceClass = 255;
  EXPECT_EQ(mInterface->findAlternateWithFormat(44100, 2, 16, {}), nullptr);
  mInterface->markAudioStreaming();
  EXPECT_EQ(mInterface->findAlternateWithFormat(44100, 2, 16, {}), mInterface->alternateAt(0));
}

TEST_F(AlternateSelection, DescribeAlternateTakesTheTypeIFormatsInTurn) {
  UsbInterface* alternate = mInterface->alternateAt(0);
  UsbClassDescriptor* second = alternate->addClassDescriptor();
  second->buildFormatTypeI(8, 32);
  second->addSampleRates(0x04);
  HWFormatEntry entry;
  // Filled with 0x5A so that fields left untouched would show: the unused rate and endpoint slots
  // must come out as 0.
  std::memset(&entry, 0x5A, sizeof(entry));
  EXPECT_EQ(alternate->describeAlternate(entry, {}, 0), 0);
  EXPECT_EQ(entry.bAlternateSetting, 1);
  EXPECT_EQ(entry.endpointCount, 1);
  EXPECT_EQ(entry.format.channels, 2);
  EXPECT_EQ(entry.format.resolution, 16);
  EXPECT_EQ(entry.format.rateCount, 2);
  EXPECT_EQ(entry.format.rates[1], 48000u);
  EXPECT_EQ(entry.format.rates[2], 0u);
  EXPECT_EQ(entry.endpoints[0].wMaxPacketSize, 192);
  EXPECT_EQ(entry.endpoints[0].bEndpointAddress, 0x01);
  EXPECT_EQ(entry.endpoints[1].wMaxPacketSize, 0);
  EXPECT_EQ(alternate->describeAlternate(entry, {}, 1), 1);
  EXPECT_EQ(entry.format.channels, 8);
  EXPECT_EQ(entry.format.rates[0], 48000u);
  // With no format left the result is -1, but the entry is still written: the channel count is 0
  // while the endpoints are filled in. A caller must go by the result and not by the endpoints.
  EXPECT_EQ(alternate->describeAlternate(entry, {}, 2), -1);
  EXPECT_EQ(entry.format.channels, 0);
  EXPECT_EQ(entry.endpoints[0].wMaxPacketSize, 192);
}

TEST(UsbInterface, DescribeAlternateListsAtMostFourEndpointsAsRead) {
  DescriptorBytes set;
  set.configuration(1).audioStreaming(1, 0, 0).audioStreaming(1, 1, 5).format(2, 24, {48000});
  for (std::uint8_t i = 1; i <= 5; ++i) {
    // Bits 11-12 hold 2 here, which means three transactions per microframe. They must survive in
    // the listing: the fourth endpoint shows 0x1190, that is 0x1000 with 400 in the low bits, and
    // not the bare packet size.
    set.endpoint(i, 0x05, static_cast<std::uint16_t>(0x1000 | (i * 100)), 1);
  }
  auto configuration = parseConfiguration(set.bytes());
  UsbInterface* alternate = configuration->findInterface(1)->alternateAt(0);
  ASSERT_EQ(alternate->endpointCount(), 5);
  HWFormatEntry entry;
  alternate->describeAlternate(entry, {}, 0);
  // Counts the entries filled in, not the endpoints of the setting, which are 5.
  EXPECT_EQ(entry.endpointCount, 4);
  EXPECT_EQ(entry.endpoints[3].wMaxPacketSize, 0x1000 | 400);
  EXPECT_EQ(entry.endpoints[3].bEndpointAddress, 4);
}

// Interface 1 has its endpoint in setting 1, interface 2 directly in setting 0, and both get a
// direction. Interface 3 gets none, because 15 bytes is under the 16 from which an isochronous
// endpoint counts.
TEST(UsbInterface, AudioStreamingDirectionComesFromTheAlternates) {
  DescriptorBytes set;
  set.configuration(3).audioStreaming(1, 0, 0).audioStreaming(1, 1, 1).isoIn(0x81, 16);
  set.audioStreaming(2, 0, 1).isoOut(0x02, 16);
  set.audioStreaming(3, 0, 0).audioStreaming(3, 1, 1).isoIn(0x83, 15);
  auto configuration = parseConfiguration(set.bytes());
  EXPECT_TRUE(configuration->findInterface(1)->isAudioStreamingIn());
  EXPECT_FALSE(configuration->findInterface(1)->isAudioStreamingOut());
  EXPECT_TRUE(configuration->findInterface(2)->isAudioStreamingOut());
  EXPECT_FALSE(configuration->findInterface(3)->isAudioStreamingIn());
}

TEST(UsbInterface, EndpointFinders) {
  DescriptorBytes set;
  set.configuration(1).interface(0, 0, 9, 255, 0);
  set.endpoint(0x81, 0x02, 512, 0).endpoint(0x02, 0x02, 512, 0).endpoint(0x03, 0x02, 512, 0);
  set.endpoint(0x84, 0x03, 8, 8).endpoint(0x05, 0x03, 8, 8);
  set.endpoint(0x06, 0x05, 4, 1).endpoint(0x07, 0x05, 192, 1).endpoint(0x88, 0x05, 8, 1).endpoint(0x89, 0x05, 64, 1);
  auto configuration = parseConfiguration(set.bytes());
  const UsbInterface* vendor = configuration->findVendorInterface();
  ASSERT_EQ(vendor->endpointCount(), 9);
  EXPECT_EQ(vendor->findBulkInEndpoint()->address(), 0x81);
  EXPECT_EQ(vendor->findBulkOutEndpoint(0)->address(), 0x02);
  // Argument 0 takes the first bulk OUT endpoint, another value asks for that endpoint number.
  // Number 1 exists only as IN, so it gives null.
  EXPECT_EQ(vendor->findBulkOutEndpoint(3)->address(), 0x03);
  EXPECT_EQ(vendor->findBulkOutEndpoint(1), nullptr);
  EXPECT_EQ(vendor->findInterruptInEndpoint()->address(), 0x84);
  EXPECT_EQ(vendor->findInterruptOutEndpoint()->address(), 0x05);
  // The plain isochronous finders below pass over 0x06 with 4 bytes and 0x88 with 8 bytes; the
  // range search is the one that returns such a small endpoint.
  EXPECT_EQ(vendor->findIsocOutEndpointInRange(4, 4)->address(), 0x06);
  EXPECT_EQ(vendor->findIsocOutEndpoint()->address(), 0x07);
  EXPECT_EQ(vendor->findIsocInEndpoint()->address(), 0x89);
  EXPECT_EQ(vendor->findEndpointByAddress(0x88), vendor->endpointAt(7));
  // The direction bit is part of the address: 0x88 is there, 0x08 is not.
  EXPECT_EQ(vendor->findEndpointByAddress(0x08), nullptr);
  EXPECT_EQ(vendor->endpointAt(9), nullptr);
}

TEST(UsbInterface, GetClassDescriptorCreatesOnlyTheFirst) {
  auto configuration = parseConfiguration(DescriptorBytes().configuration(1).audioStreaming(1, 0, 0).bytes());
  UsbInterface* interface = configuration->findInterface(1);
  // On an empty list index 1 only looks and gives null, while index 0 creates a blank descriptor
  // and returns the same one on later calls.
  EXPECT_EQ(interface->getClassDescriptor(1), nullptr);
  UsbClassDescriptor* first = interface->getClassDescriptor(0);
  ASSERT_NE(first, nullptr);
  EXPECT_FALSE(first->isFormatTypeI());
  EXPECT_EQ(interface->getClassDescriptor(0), first);
  EXPECT_EQ(interface->classDescriptorCount(), 1);
  UsbClassDescriptor* second = interface->addClassDescriptor();
  EXPECT_EQ(interface->getClassDescriptor(1), second);
  // Two exist already, so 62 more reach the limit of 64. After that addClassDescriptor returns
  // null, which callers have to expect.
  for (int i = 2; i < 64; ++i) {
    ASSERT_NE(interface->addClassDescriptor(), nullptr);
  }
  EXPECT_EQ(interface->addClassDescriptor(), nullptr);
  EXPECT_EQ(interface->classDescriptorCount(), 64);
}

TEST(UsbInterface, KindsFollowClassAndSubclass) {
  DescriptorBytes set;
  set.configuration(5).interface(0, 0, 0, 1, 1).interface(1, 0, 0, 1, 3).interface(2, 0, 0, 3, 0);
  set.interface(3, 0, 0, 3, 1).interface(4, 0, 0, 255, 7);
  auto configuration = parseConfiguration(set.bytes());
  EXPECT_TRUE(configuration->interfaceAt(0)->isAudioControl());
  EXPECT_TRUE(configuration->interfaceAt(1)->isMidiStreaming());
  EXPECT_TRUE(configuration->interfaceAt(2)->isHid());
  // HID with subclass 1, the boot interface, does not count as isHid, whereas subclass 7 does not
  // stop interface 4 from being vendor specific.
  EXPECT_FALSE(configuration->interfaceAt(3)->isHid());
  EXPECT_TRUE(configuration->interfaceAt(4)->isVendorSpecific());
  // Overwrites the class and subclass themselves, so the 255 and 7 from the descriptor are no
  // longer reported afterwards.
  configuration->interfaceAt(4)->markAudioStreaming();
  EXPECT_EQ(configuration->interfaceAt(4)->interfaceClass(), 1);
  EXPECT_EQ(configuration->interfaceAt(4)->interfaceSubClass(), 2);
}

}  // namespace

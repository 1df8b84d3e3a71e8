// Descriptor completion per family: a vendor-class device with interfaces 0 to 2 and alternates 1 to 8 is read
// as each family and the formats that the completion leaves are compared.
#include "engine/DeviceQuirks.h"

#include <gtest/gtest.h>

#include <vector>

#include "DescriptorBytes.h"
#include "devices/DeviceNames.h"
#include "devices/DeviceTable.h"
#include "devices/KastroModel.h"
#include "engine/ConfigurationReading.h"
#include "engine/UsbClassDescriptor.h"
#include "engine/UsbConfiguration.h"
#include "engine/UsbInterface.h"
#include "nt/DriverContext.h"
#include "nt/PoolAccounting.h"

namespace {

using namespace DeviceLabels;

// Interfaces 0, 1 and 2 of vendor class, each with alternates 0 to 8 and one isochronous endpoint of size.
DescriptorBytes vendorDevice(std::uint16_t size = 200) {
  DescriptorBytes set;
  set.configuration(3);
  // Interface numbers and alternates are regular so that a rule for any family finds the setting
  // it looks for, and only the identity, speed and mode decide the outcome.
  for (std::uint8_t n = 0; n < 3; ++n) {
    for (std::uint8_t a = 0; a <= 8; ++a) {
      // Alternate 0 announces no endpoint and is the idle setting; the others announce the one
      // that is added next.
      set.interface(n, a, a == 0 ? 0 : 1, 255, 0);
      if (a != 0) {
        // Interface 1 gets an IN endpoint, the other two an OUT endpoint. Attributes 0x05 mean
        // isochronous asynchronous and 0x0D isochronous synchronous. Adding a to the size makes
        // the alternates differ, 201 to 208 bytes by default.
        set.endpoint(n == 1 ? 0x81 : 0x02, n == 0 ? 0x05 : 0x0D, static_cast<std::uint16_t>(size + a), 1);
      }
    }
  }
  return set;
}

class DeviceQuirksTest : public testing::Test {
 protected:
  // The configurations must be gone before the pool is verified, since the list itself is
  // destroyed only after this.
  void TearDown() override {
    mConfigurations.releaseAll();
    nt::verifyPoolReleased(mDriver);
  }

  // Parses set as if the device had the given identity, and appends the result to mConfigurations.
  // The assertion inside returns only from this helper, so a caller carries on after a failed
  // read.
  void read(DeviceIdentity identity, bool highSpeed, UCHAR interruptMode, const DescriptorBytes& set) {
    DeviceCapabilities capabilities(identity.idVendor, identity.idProduct, identity.bcdDevice);
    // The type has to be set before the context is built, because the completion runs inside
    // readConfiguration and takes the speed from these capabilities.
    if (highSpeed) {
      capabilities.setType(0);
    }
    const DescriptorContext context{identity, capabilities, interruptMode, 1};
    const std::vector<std::uint8_t> bytes = set.bytes();
    ByteReader reader(bytes.data(), static_cast<ULONG>(bytes.size()));
    ASSERT_TRUE(ConfigurationReading::readConfiguration(mConfigurations, reader, context));
  }

  // Looks in the first configuration only, and gives null when the configuration, interface or
  // alternate is missing. What it returns is the first class descriptor, which need not be a
  // format, so callers still ask isFormatTypeI().
  const UsbClassDescriptor* firstFormat(UCHAR interface, UCHAR alternate) const {
    const auto* configuration = static_cast<const UsbConfiguration*>(mConfigurations.at(0));
    UsbInterface* found = configuration != nullptr ? configuration->findInterface(interface) : nullptr;
    UsbInterface* setting = found != nullptr ? found->findAlternate(alternate) : nullptr;
    return setting != nullptr ? setting->classDescriptorAt(0) : nullptr;
  }

  nt::DriverId mDriver = nt::registerDriver("device quirks test", nullptr);
  nt::DriverScope mScope{mDriver};
  ObjectList mConfigurations;
};

// One setting to look at after the completion, with the device and mode it is read under. Since
// the descriptor bytes are the same for each case, a difference in the result comes from identity,
// highSpeed or interruptMode.
struct CompletionCase {
  const char* name;
  DeviceIdentity identity;
  bool highSpeed;
  UCHAR interruptMode;
  UCHAR interface;
  UCHAR alternate;
  ULONG channels;  // 0: no format there
  ULONG bits;
  std::vector<ULONG> rates;
};

void PrintTo(const CompletionCase& c, std::ostream* out) {
  *out << c.name;
}

class FamilyCompletion : public DeviceQuirksTest, public testing::WithParamInterface<CompletionCase> {};

TEST_P(FamilyCompletion, LeavesTheFamilyFormat) {
  const CompletionCase& c = GetParam();
  read(c.identity, c.highSpeed, c.interruptMode, vendorDevice());
  const UsbClassDescriptor* format = firstFormat(c.interface, c.alternate);
  if (c.channels == 0) {
    EXPECT_TRUE(format == nullptr || !format->isFormatTypeI());
    return;
  }
  ASSERT_NE(format, nullptr);
  ASSERT_TRUE(format->isFormatTypeI());
  EXPECT_EQ(format->channels(), c.channels);
  EXPECT_EQ(format->resolution(), c.bits);
  // The rates are gathered into a vector so that one comparison covers their number, order and
  // values.
  std::vector<ULONG> rates;
  for (ULONG k = 0; k < format->rateCount(); ++k) {
    rates.push_back(format->rateAt(k));
  }
  EXPECT_EQ(rates, c.rates);
}

const std::vector<ULONG> k44To96 = {44100, 48000, 88200, 96000};
// The Zelm cases with a single rate walk through this list by alternate, starting at 3: alternate
// 3 has 44100, 4 has 48000, 5 has 88200 and 8 has the last, 192000.
const std::vector<ULONG> k44To192 = {44100, 48000, 88200, 96000, 176400, 192000};

// Several cases come in pairs that differ in one input. B1 on interface 1 has 16 channels at high
// speed and 2 at full speed, and X10 gets a format with revision 0x0200 but none with 0x0100.
// Cases with zero channels guard the other side: alternates that a rule must clear, or devices it
// must leave as they were.
INSTANTIATE_TEST_SUITE_P(
    Cases, FamilyCompletion,
    testing::Values(
        CompletionCase{"BulkInterface0", identityOf(B1), true, 0, 0, 1, 8, 24, k44To96},
        CompletionCase{"BulkInterface1", identityOf(B1), true, 0, 1, 1, 16, 24, k44To96},
        CompletionCase{"BulkMaskOfB7", identityOf(B7), true, 0, 0, 1, 4, 24, {96000}},
        CompletionCase{"BulkAtFullSpeedIsTrellis", identityOf(B1), false, 0, 1, 1, 2, 24, {44100, 48000}},
        CompletionCase{
            "Spanholt1Alternate5", identityOf(ListOnlyDevices::VostrelSpanholt1A), false, 0, 0, 5, 6, 16, {48000}},
        CompletionCase{
            "Spanholt1Alternate7", identityOf(ListOnlyDevices::VostrelSpanholt1A), false, 0, 1, 7, 6, 24, {48000}},
        CompletionCase{"ShapePHighSpeed", identityOf(D10), true, 0, 1, 2, 8, 24, {44100, 48000}},
        CompletionCase{"ShapePClearsAlternate1", identityOf(D10), true, 0, 1, 1, 0, 0, {}},
        CompletionCase{"ShapePFullSpeed", identityOf(TQ481), false, 0, 2, 2, 2, 24, {44100, 48000}},
        CompletionCase{"ShapePExtraRates", identityOf(TQ481), true, 0, 2, 2, 6, 24, k44To192},
        CompletionCase{"D6OnlyAt48000", identityOf(D6), false, 0, 2, 2, 2, 24, {48000}},
        CompletionCase{"ShapeQ", identityOf(TQ4710), true, 0, 1, 1, 16, 24, k44To96},
        CompletionCase{"Zelm20Interrupt", identityOf(DeviceKeys::V18), false, 1, 2, 3, 4, 32, {44100}},
        CompletionCase{"Zelm20InterruptLastRate", identityOf(DeviceKeys::V18), false, 1, 1, 8, 4, 32, {192000}},
        CompletionCase{"Zelm20TwoChannelMember", identityOf(DeviceKeys::P09), false, 1, 2, 3, 2, 32, {44100}},
        CompletionCase{"Zelm20Qpath6Interface1", identityOf(Qpath6), false, 0, 1, 1, 2, 32, k44To192},
        CompletionCase{"Zelm210Interrupt", identityOf(DeviceKeys::V23), false, 1, 1, 4, 10, 32, {48000}},
        CompletionCase{
            "Zelm210PikardInterface1", identityOf(ListOnlyDevices::Zelm210PikardA), false, 1, 1, 3, 8, 32, {44100}},
        CompletionCase{"ZelmStereo", identityOf(DeviceKeys::V24), false, 0, 2, 5, 2, 32, {88200}},
        CompletionCase{"Zelm20Isochronous", identityOf(DeviceKeys::V18), false, 0, 2, 1, 4, 32, k44To192},
        CompletionCase{"Zelm20IsochronousClearsLater", identityOf(DeviceKeys::V18), false, 0, 2, 2, 0, 0, {}},
        CompletionCase{"T1WithoutClockUnchanged", identityOf(T1), false, 0, 1, 1, 0, 0, {}},
        CompletionCase{"U12AtHighSpeed", identityOf(U12), true, 0, 1, 1, 10, 32, {48000}},
        CompletionCase{"X10At0100FullSpeedUnchanged", identityOf(X10, 0x0100), false, 0, 1, 2, 0, 0, {}},
        CompletionCase{"X10At0200ShapeP", identityOf(X10, 0x0200), false, 0, 1, 2, 2, 24, {44100, 48000}},
        CompletionCase{"U0Interface1", identityOf(U0), false, 0, 1, 1, 4, 32, k44To192},
        CompletionCase{"U0Interface2", identityOf(U0), false, 0, 2, 1, 2, 32, k44To192},
        CompletionCase{"D1Interface1", identityOf(D1), false, 0, 1, 2, 8, 24, {44100, 48000, 96000, 192000}},
        CompletionCase{"D1Interface1Last", identityOf(D1), false, 0, 1, 8, 4, 24, {44100, 48000, 96000, 192000}},
        CompletionCase{"D1Interface2", identityOf(D1), false, 0, 2, 2, 2, 24, {44100, 48000, 96000, 192000}},
        CompletionCase{"D1Interface2ClearsAlternate3", identityOf(D1), false, 0, 2, 3, 0, 0, {}},
        CompletionCase{"X3aHighSpeed", identityOf(X3a), true, 0, 1, 1, 6, 24, k44To96},
        CompletionCase{"X3bHighSpeed", identityOf(X3b), true, 0, 1, 1, 10, 24, k44To96},
        CompletionCase{"X3aFullSpeed", identityOf(X3a), false, 0, 0, 1, 2, 24, {44100, 48000}},
        CompletionCase{
            "W1HighSpeed", identityOf(W1), true, 0, 1, 3, 2, 24, {32000, 44100, 48000, 88200, 96000, 176400, 192000}},
        CompletionCase{"W1ClearsAlternate1", identityOf(W1), true, 0, 2, 1, 0, 0, {}},
        CompletionCase{"D3FixedDescriptor", identityOf(D3), false, 0, 0, 2, 2, 24, {44100, 48000}},
        CompletionCase{"D3ClearsAlternate1", identityOf(D3), false, 0, 0, 1, 0, 0, {}}),
    [](const testing::TestParamInfo<CompletionCase>& info) { return std::string(info.param.name); });

TEST_F(DeviceQuirksTest, Spanholt2ChannelsFollowTheInterruptPacketSize) {
  // Interrupt IN endpoints on interface 1: alternates 1 to 4 with 60, 88, 61 and 32 + 28 x 258 bytes (a count
  // that no channel byte holds).
  DescriptorBytes set;
  set.configuration(3).interface(1, 0, 0, 255, 0);
  // The channel count is (size - 32) / 28 and must come out even: 60 gives 1 and 88 gives 2, while
  // 61 leaves a remainder of 1. The last size gives 258, which would turn into 2 if it were cut to
  // a byte.
  const std::uint16_t sizes[] = {60, 88, 61, 32 + 28 * 258};
  for (std::uint8_t a = 1; a <= 4; ++a) {
    // Attributes 0x03 make this an interrupt endpoint, and alternate a takes the size at index a -
    // 1.
    set.interface(1, a, 1, 255, 0).endpoint(0x81, 0x03, sizes[a - 1], 1);
  }
  read(identityOf(ListOnlyDevices::VostrelSpanholt2A), true, 0, set);
  // The pointer is asserted first because the next line reads through it.
  ASSERT_NE(firstFormat(1, 1), nullptr);
  EXPECT_EQ(firstFormat(1, 1)->channels(), 1u);
  ASSERT_NE(firstFormat(1, 2), nullptr);
  EXPECT_EQ(firstFormat(1, 2)->channels(), 2u);
  // No descriptor at all is expected here, not merely one that is no format.
  EXPECT_EQ(firstFormat(1, 3), nullptr);
  EXPECT_EQ(firstFormat(1, 4), nullptr) << "not a format of 2 channels";
}

TEST_F(DeviceQuirksTest, BulkB1GetsItsEighteenChannelFormatAppended) {
  read(identityOf(B1), true, 0, vendorDevice());
  const auto* configuration = static_cast<const UsbConfiguration*>(mConfigurations.at(0));
  UsbInterface* alternate = configuration->findInterface(1)->findAlternate(1);
  // The first descriptor is the 16-channel format that the BulkInterface1 case checks, and the
  // 18-channel one must follow it as a second entry.
  ASSERT_EQ(alternate->classDescriptorCount(), 2);
  EXPECT_EQ(alternate->classDescriptorAt(1)->channels(), 18u);
}

TEST_F(DeviceQuirksTest, CompletionRewritesTheFormatAndKeepsTheGeneralDescriptor) {
  DescriptorBytes set;
  set.configuration(2).audioControl(0).controlHeader().audioStreaming(1, 0, 0);
  // Channels, bits and rate all differ from what B1 is given at full speed, so a format left
  // untouched would fail the checks below.
  set.audioStreaming(1, 1, 1).streamingGeneral().format(8, 16, {32000}).isoOut(0x01, 200);
  read(identityOf(B1), false, 0, set);
  const auto* configuration = static_cast<const UsbConfiguration*>(mConfigurations.at(0));
  UsbInterface* alternate = configuration->findInterface(1)->findAlternate(1);
  // Still two descriptors, which shows that the format was replaced in its place and not appended.
  ASSERT_EQ(alternate->classDescriptorCount(), 2);
  EXPECT_FALSE(alternate->classDescriptorAt(0)->isFormatTypeI());
  // Byte 2 of a class descriptor is its subtype, and 1 is the general streaming descriptor.
  EXPECT_EQ(alternate->classDescriptorAt(0)->raw()[2], 1);
  EXPECT_EQ(alternate->classDescriptorAt(1)->channels(), 2u);
  EXPECT_EQ(alternate->classDescriptorAt(1)->resolution(), 24u);
}

// A Kastro recorder: the first configuration is emptied, the second keeps only the decoded alternate of each
// interface with the model's channels at the decoded rate.
TEST_F(DeviceQuirksTest, KastroKeepsTheDecodedAlternatesOfItsSecondConfiguration) {
  const DeviceIdentity k2(vendorId(Vendor::Wellmark), kastroProductId(KastroModel::K2, 3), 0x0100);
  KastroModelInfo info{};
  // The expected alternates and channels come from the same decoding the product id allows, so
  // this test covers how the completion applies them and not the decoding itself.
  ASSERT_TRUE(k2.decodeKastroModel(&info));
  // The rate is pinned here because the format checks below compare with a literal 48000.
  ASSERT_EQ(info.mSampleRate, 48000u);
  // The same bytes are read twice, so the different outcome for the two configurations can only
  // come from their position in the list.
  read(k2, true, 0, vendorDevice());
  read(k2, true, 0, vendorDevice());
  ASSERT_EQ(mConfigurations.count(), 2);
  const auto* first = static_cast<const UsbConfiguration*>(mConfigurations.at(0));
  EXPECT_EQ(first->findInterface(1), nullptr) << "the first configuration is emptied";
  const auto* second = static_cast<const UsbConfiguration*>(mConfigurations.at(1));
  const struct {
    UCHAR interface;
    ULONG alternate;
    ULONG channels;
  } kept[] = {{1, info.mInterface1Alternate, info.mInterface1Channels},
              {2, info.mInterface2Alternate, info.mInterface2Channels}};
  // The two interfaces follow one pattern: the decoded alternate has a single 24-bit format with a
  // single rate.
  for (const auto& k : kept) {
    SCOPED_TRACE(static_cast<int>(k.interface));
    UsbInterface* interface = second->findInterface(k.interface);
    ASSERT_NE(interface, nullptr);
    UsbInterface* alternate = interface->findAlternate(static_cast<UCHAR>(k.alternate));
    ASSERT_NE(alternate, nullptr);
    const UsbClassDescriptor* format = alternate->classDescriptorAt(0);
    ASSERT_NE(format, nullptr);
    EXPECT_EQ(format->channels(), k.channels);
    EXPECT_EQ(format->resolution(), 24u);
    ASSERT_EQ(format->rateCount(), 1u);
    EXPECT_EQ(format->rateAt(0), 48000u);
    // Picks an alternate that is certain not to be the kept one: 2 when the kept one is 1,
    // otherwise 1.
    const UsbInterface* other = interface->findAlternate(k.alternate == 1 ? 2 : 1);
    EXPECT_TRUE(other == nullptr || other->classDescriptorAt(0) == nullptr ||
                !other->classDescriptorAt(0)->isFormatTypeI())
        << "only the decoded alternate is kept";
  }
}

// The rules mark an interface streaming first, also when the alternate they then complete is missing.
TEST_F(DeviceQuirksTest, AnInterfaceIsMarkedStreamingWithoutItsAlternate) {
  DescriptorBytes set;
  // The interfaces start with class 255 and only alternate 0, so the marking is all that a rule
  // can do here.
  set.configuration(3).interface(0, 0, 0, 255, 0).interface(1, 0, 0, 255, 0).interface(2, 0, 0, 255, 0);
  // Class 1 with subclass 2 is the USB audio streaming interface.
  const auto streaming = [](const UsbInterface* interface) {
    return interface->interfaceClass() == 1 && interface->interfaceSubClass() == 2;
  };
  struct Case {
    KnownDevice device;
    UCHAR first;  // the other interface the rule marks
  };
  // Each rule marks interface 1 and one more, which is 0 for X3a and TQ4710 and 2 for U0.
  for (const Case& c : {Case{X3a, 0}, Case{U0, 2}, Case{TQ4710, 0}}) {
    SCOPED_TRACE(entryOf(c.device).labels);
    // The list is emptied for each device so that position 0 holds the configuration just read.
    mConfigurations.releaseAll();
    read(identityOf(c.device), true, 0, set);
    const auto* configuration = static_cast<const UsbConfiguration*>(mConfigurations.at(0));
    EXPECT_TRUE(streaming(configuration->findInterface(c.first)));
    EXPECT_TRUE(streaming(configuration->findInterface(1)));
  }
}

TEST_F(DeviceQuirksTest, MissingInterfacesEndTheRuleWithoutFault) {
  DescriptorBytes set;
  // Only interface 0 with its idle alternate exists, so a rule that looks for interface 1 or 2, or
  // for a later alternate, finds nothing and has to stop there.
  set.configuration(1).interface(0, 0, 0, 255, 0);
  for (DeviceIdentity identity : {identityOf(B1), identityOf(D10), identityOf(TQ4710), identityOf(DeviceKeys::V18),
                                  identityOf(U12), identityOf(ListOnlyDevices::VostrelSpanholt1A)}) {
    read(identity, true, 1, set);
  }
  // The list is not emptied between the reads, so six identities must have left six
  // configurations. A rule that finds nothing to complete does not make the read fail.
  EXPECT_EQ(mConfigurations.count(), 6);
}

}  // namespace

// The class-compliant mixer against the family's device model: controls described from the model's feature and
// selector units, a client's block applied with only its values used and every index bounded, volumes sent on
// every application, the sync selector's values checked, and the display names fixed up.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "devices/DeviceNames.h"
#include "devices/DeviceTable.h"
#include "devices/UacMixer.h"
#include "hardware/FamilyModel.h"

namespace {

using namespace DeviceLabels;

// Carries the mixer's requests to a device model as control transfers.
class ModelPort : public UacControlPort {
 public:
  explicit ModelPort(hardware::UsbDeviceModel& model) : mModel(model) {}
  bool request(UCHAR type, UCHAR request, USHORT value, USHORT index, void* data, ULONG length) override {
    // Bit 7 of the request type gives the direction: 0xA1 reads from the device, 0x21 writes to
    // it.
    const bool in = (type & 0x80) != 0;
    const hardware::ControlRequest sent =
        in ? hardware::controlIn(type, request, value, index, static_cast<USHORT>(length))
           : hardware::controlOut(type, request, value, index, {static_cast<const BYTE*>(data), length});
    const hardware::ControlAnswer answer = mModel.control(sent);
    // A request the model does not acknowledge becomes a plain false, and the caller's buffer
    // keeps its old bytes.
    if (answer.outcome != hardware::ControlOutcome::ack) {
      return false;
    }
    if (in) {
      // The copy takes the smaller of the two lengths, so a short answer leaves the tail of the
      // buffer as it was and a long one cannot run past it.
      std::memcpy(data, answer.data.data(), std::min<std::size_t>(answer.data.size(), length));
    }
    return true;
  }

 private:
  hardware::UsbDeviceModel& mModel;
};

// Answers every request with zeros, or fails every call; counts the calls.
class CountingPort : public UacControlPort {
 public:
  bool request(UCHAR type, UCHAR, USHORT, USHORT, void* data, ULONG length) override {
    ++mCalls;
    // When the port is set to fail, an IN buffer is left alone, as ModelPort does for a refused
    // request.
    if ((type & 0x80) != 0 && mSucceeds) {
      std::memset(data, 0, length);
    }
    return mSucceeds;
  }
  bool mSucceeds = true;
  int mCalls = 0;
};

class UacMixerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mFamily = hardware::familyModel(hardware::FamilyKey::classCompliant);
    const hardware::FamilyIdentity& identity = hardware::familyIdentity(mFamily.key);
    mIdentity = DeviceIdentity(identity.idVendor, identity.idProduct, identity.bcdDevice);
    // A fatal failure here ends SetUp before mPort exists; gtest then skips the test body, so no
    // test dereferences a null port.
    ASSERT_TRUE(mIdentity.is(M5));
    // The port holds a reference to the device that mFamily gives access to. mPort is declared
    // after mFamily and is therefore destroyed before it.
    mPort = std::make_unique<ModelPort>(*mFamily.device);
  }

  // The SET_CUR requests to a unit since the log was taken.
  int setCurTo(UCHAR unit, std::size_t from) const {
    int count = 0;
    const std::vector<hardware::ControlRecord> log = mFamily.device->controlLog();
    for (std::size_t i = from; i < log.size(); ++i) {
      // 0x21 is a class request to an interface and 0x01 is SET_CUR. The high byte of wIndex is
      // the unit and the low byte the interface, so wIndex 0x0900 counts for unit 9. Mute and
      // volume requests to one unit are counted together.
      count +=
          log[i].setup.bmRequestType == 0x21 && log[i].setup.bRequest == 0x01 && (log[i].setup.wIndex >> 8) == unit;
    }
    return count;
  }

  hardware::FamilyModel mFamily;
  DeviceIdentity mIdentity{0, 0, 0};
  std::unique_ptr<ModelPort> mPort;
};

TEST_F(UacMixerTest, TheFamilyModelsControlsAreDescribedAndTheLineInputSelected) {
  DeviceControls block;
  // The pattern makes stale bytes visible: the empty second output name and the zero
  // mSwitchesPresent checked below hold only if describeDevice clears what it does not describe.
  std::memset(&block, 0x5A, sizeof block);
  UacMixer::describeDevice(*mPort, mIdentity, block);
  ASSERT_EQ(block.mOutputs.mCount, 1u);
  EXPECT_EQ(block.mOutputs.mMode, 1u);
  const UacMixerControl& phones = block.mOutputs.mControls[0];
  EXPECT_STREQ(phones.mName, "Phones");
  // The unit sits in the high byte, as in wIndex: 0x0900 is the unit that the model and setCurTo
  // call 9.
  EXPECT_EQ(phones.mVolumeUnit, 0x0900);
  EXPECT_EQ(phones.mHasMute, 1u);
  // Volumes are in steps of 1/256 dB, so -0x3C00 is -15360 / 256 = -60 dB.
  EXPECT_EQ(phones.mVolume[1].mMinimum, -0x3C00);
  EXPECT_EQ(phones.mVolume[1].mMaximum, 0);
  ASSERT_EQ(block.mInputs.mCount, 2u);
  EXPECT_EQ(block.mInputs.mMode, 0u);
  EXPECT_EQ(block.mInputs.mSelectorUnit, 0x0800);
  EXPECT_STREQ(block.mInputs.mControls[0].mName, "Mic.");
  EXPECT_EQ(block.mInputs.mControls[0].mChannels, -1);
  EXPECT_EQ(block.mMonitor.mCount, 2u);
  EXPECT_EQ(block.mOutputs.mControls[1].mName[0], 0);
  EXPECT_EQ(block.mSwitchesPresent, 0u);
  // At start the line input is selected on the device and its volumes go to 0.
  EXPECT_EQ(block.mInputs.mSelected, 2);
  // The two numbers agree but count differently. mSelected is a bit mask, where 2 is bit 1, the
  // second input; the selector unit takes a position starting at 1, where the second input is 2.
  EXPECT_EQ(mFamily.units->selected(8), 2);
  EXPECT_EQ(mFamily.units->volume(11, 1), 0);
  EXPECT_EQ(mFamily.units->volume(11, 2), 0);
}

TEST_F(UacMixerTest, AClientBlockChangesOnlyValuesWithinTheDescription) {
  DeviceControls current;
  UacMixer::describeDevice(*mPort, mIdentity, current);
  // Starting from a copy of the description means that only the fields overwritten below differ
  // from it.
  DeviceControls requested = current;
  // From here the block mixes fields that describe the controls (count, unit, channels, name),
  // which must be ignored, with values (volume, mute, selection), which are taken if they are in
  // range.
  requested.mOutputs.mCount = 0xFFFFFFFF;
  requested.mOutputs.mControls[0].mVolumeUnit = 0x1F00;
  requested.mOutputs.mControls[0].mChannels = 8;
  std::strcpy(requested.mOutputs.mControls[0].mName, "Elsewhere");
  requested.mOutputs.mControls[0].mVolume[1].mCurrent = -256;  // the control's second channel, USB channel 2
  requested.mOutputs.mControls[0].mMute = 1;
  requested.mInputs.mSelected = 1 << 5;  // input 6 of a two-input selector
  requested.mSwitchesPresent = 1;
  // The log already holds the requests of describeDevice; its size is kept so that setCurTo counts
  // only what applyState sends.
  const std::size_t from = mFamily.device->controlLog().size();
  bool changed = false;
  bool restart = false;
  UacMixer::applyState(*mPort, mIdentity, current, requested, changed, restart);
  EXPECT_TRUE(changed);
  EXPECT_FALSE(restart);
  EXPECT_EQ(mFamily.units->volume(9, 2), -256);
  EXPECT_TRUE(mFamily.units->muted(9));
  // 0x1F is the unit written into the block above; the volume must go to unit 9 from the
  // description instead.
  EXPECT_EQ(setCurTo(0x1F, from), 0);
  // An impossible selection does not fall back to resending the current one: the selector gets no
  // request at all.
  EXPECT_EQ(setCurTo(8, from), 0);
  EXPECT_EQ(mFamily.units->selected(8), 2);
  // The requested block is also the result: applyState puts the described fields back and replaces
  // the refused selection with the current one.
  EXPECT_EQ(requested.mOutputs.mCount, 1u);
  EXPECT_EQ(requested.mOutputs.mControls[0].mVolumeUnit, 0x0900);
  EXPECT_EQ(requested.mOutputs.mControls[0].mChannels, 2);
  EXPECT_STREQ(requested.mOutputs.mControls[0].mName, "Phones");
  EXPECT_EQ(requested.mInputs.mSelected, current.mInputs.mSelected);
  EXPECT_EQ(requested.mSwitchesPresent, 0u);

  // A selection that is not a single bit selects nothing.
  DeviceControls notABit = current;
  // 3 sets bits 0 and 1. Both inputs exist, so unlike 1 << 5 the value is within the selector's
  // range, but it names two inputs at once.
  notABit.mInputs.mSelected = 3;
  const std::size_t before = mFamily.device->controlLog().size();
  UacMixer::applyState(*mPort, mIdentity, current, notABit, changed, restart);
  // The block still counts as changed, although the selector is sent nothing.
  EXPECT_TRUE(changed);
  EXPECT_EQ(setCurTo(8, before), 0);
}

TEST_F(UacMixerTest, AnIdenticalBlockChangesNothingButResendsEveryVolume) {
  DeviceControls current;
  UacMixer::describeDevice(*mPort, mIdentity, current);
  DeviceControls requested = current;
  const std::size_t from = mFamily.device->controlLog().size();
  // Both flags start true, so the checks below pass only if applyState itself writes false.
  bool changed = true;
  bool restart = true;
  UacMixer::applyState(*mPort, mIdentity, current, requested, changed, restart);
  EXPECT_FALSE(changed);
  EXPECT_FALSE(restart);
  // The phones have a mute too; a count of 2 shows that it is not resent while unchanged, as a
  // third request would be.
  EXPECT_EQ(setCurTo(9, from), 2);   // phones, two channels
  EXPECT_EQ(setCurTo(13, from), 1);  // monitor mic, master
  EXPECT_EQ(setCurTo(14, from), 2);
  // The selected line input: the selector and, forced, its mute and volumes.
  EXPECT_EQ(setCurTo(8, from), 1);
  // One mute and two channel volumes make the 3 requests.
  EXPECT_EQ(setCurTo(11, from), 3);
}

// M17 has its controls only when configuration 0 offers no 32 kHz, 16-bit stereo alternate.
TEST(UacMixer, M17IsDescribedOnlyWithoutItsPlainAlternate) {
  const DeviceIdentity m17 = identityOf(M17);
  auto image = std::make_unique<HWDeviceInfo>();
  // With the image zeroed, the counts not set below stay 0, and interface slot 0 offers no
  // formats.
  std::memset(image.get(), 0, sizeof(HWDeviceInfo));
  image->idVendor = m17.idVendor;
  image->idProduct = m17.idProduct;
  image->bcdDevice = m17.bcdDevice;
  image->configurationCount = 1;
  HWConfigurationEntry& configuration = image->configurations[0];
  configuration.interfaceCount = 2;
  HWInterfaceEntry& interface = configuration.interfaces[1];
  interface.bInterfaceNumber = 1;
  interface.formatCount = 1;
  HWFormatEntry& entry = interface.formats[0];
  entry.bAlternateSetting = 1;
  entry.format.resolution = 16;
  entry.format.channels = 2;
  entry.format.rateCount = 1;
  entry.format.rates[0] = 48000;
  entry.endpointCount = 1;
  entry.endpoints[0] = {400, 0x01, 0};
  // The port answers zeros, so the control counts expected below cannot come from the device's
  // answers.
  CountingPort port;
  DeviceControls block;
  UacMixer::describeDevice(port, m17, block, image.get());
  EXPECT_EQ(block.mOutputs.mCount, 1u) << "48 kHz only: the controls are there";
  EXPECT_EQ(block.mInputs.mCount, 3u);
  // The entry is a reference into the image, so the second description sees the new rate.
  // Resolution 16 and two channels were already set; the rate alone completes the 32 kHz, 16-bit
  // stereo alternate.
  entry.format.rates[0] = 32000;
  // The same block is described again: the counts of 1 and 3 from the first call must fall back to
  // 0.
  UacMixer::describeDevice(port, m17, block, image.get());
  EXPECT_EQ(block.mOutputs.mCount, 0u) << "the 32 kHz stereo alternate: no controls";
  EXPECT_EQ(block.mInputs.mCount, 0u);
}

// Records every request with its first data byte; IN requests answer zeros.
class RecordingPort : public UacControlPort {
 public:
  // The defaulted comparison lets a whole list of requests be checked at once, in order. The
  // length and the bytes after the first are not recorded.
  struct Sent {
    UCHAR type;
    UCHAR request;
    USHORT value;
    USHORT index;
    UCHAR byte;
    friend bool operator==(const Sent&, const Sent&) = default;
  };
  bool request(UCHAR type, UCHAR request, USHORT value, USHORT index, void* data, ULONG length) override {
    auto* bytes = static_cast<UCHAR*>(data);
    if ((type & 0x80) != 0) {
      std::memset(data, 0, length);
      return true;
    }
    // A request without data is recorded with byte 0, and its data pointer is not read.
    sent.push_back({type, request, value, index, length != 0 ? bytes[0] : UCHAR{0}});
    return true;
  }
  std::vector<Sent> sent;
};

// The device switches: the input monitoring of M6, M26 and M27 and the routing access of M6, each by the
// device's own request.
TEST(UacMixer, TheDeviceSwitchesSendTheirRequests) {
  using Sent = RecordingPort::Sent;
  struct Case {
    KnownDevice device;
    std::uint32_t monitoringOn;
    std::uint32_t routingAccess;
    std::vector<Sent> sent;
  };
  // M27 uses a class request: SET_CUR to unit 6 with control selector 1, which is mute in a
  // feature unit, so monitoring 0 is sent as byte 1. M26 and M6 use vendor requests to an
  // interface (0x41), where monitoring 1 is index 3 with byte 1. M6 adds index 4 for its routing
  // access, and with both switches at 0 it sends a single request with index 2 and byte 0.
  const Case cases[] = {
      {M27, 0, 0, {{0x21, 0x01, 0x0100, 0x0600, 1}}},
      {M26, 1, 0, {{0x41, 0x01, 0, 3, 1}}},
      {M6, 1, 1, {{0x41, 0x01, 0, 3, 1}, {0x41, 0x01, 0, 4, 1}}},
      {M6, 0, 0, {{0x41, 0x01, 0, 2, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(entryOf(c.device).labels);
    RecordingPort port;
    const DeviceIdentity identity = identityOf(c.device);
    DeviceControls current;
    UacMixer::describeDevice(port, identity, current);
    ASSERT_EQ(current.mSwitchesPresent, 1u);
    DeviceControls requested = current;
    requested.mInputMonitoringOn = c.monitoringOn;
    requested.mRoutingAccess = c.routingAccess;
    // Requests sent while describing the device are dropped, so the comparison covers applyState
    // alone.
    port.sent.clear();
    bool changed = false;
    bool restart = false;
    UacMixer::applyState(port, identity, current, requested, changed, restart);
    EXPECT_EQ(port.sent, c.sent);
    // The list of requests is fixed for each case, while the changed flag is worked out from the
    // values that describeDevice reported.
    EXPECT_EQ(changed, c.monitoringOn != current.mInputMonitoringOn || c.routingAccess != current.mRoutingAccess);
  }
}

TEST(UacMixer, TheSyncSelectorTakesOnlyValuesOfItsCount) {
  CountingPort port;
  const DeviceIdentity kovo = identityOf(Kovo);
  DeviceControls current;
  UacMixer::describeDevice(port, kovo, current);
  EXPECT_EQ(current.mSync.mCount, 2u);
  EXPECT_STREQ(current.mSync.mNames[1], "S/PDIF (RCA)");
  struct Case {
    std::uint8_t selection;
    std::uint8_t stored;
    bool changed;
  };
  // The current selection is 1. With a count of 2, the value 3 is taken, 4 is refused and replaced
  // by 1, and 1 is no change.
  for (const Case& c : {Case{3, 3, true}, Case{4, 1, false}, Case{1, 1, false}}) {
    SCOPED_TRACE(c.selection);
    DeviceControls requested = current;
    requested.mSync.mSelection = c.selection;
    // The count in the client's block must not widen the range: with 8 believed, the selection 4
    // would pass.
    requested.mSync.mCount = 8;
    bool changed = false;
    bool restart = false;
    UacMixer::applyState(port, kovo, current, requested, changed, restart);
    EXPECT_EQ(requested.mSync.mSelection, c.stored);
    EXPECT_EQ(requested.mSync.mCount, 2u);
    EXPECT_EQ(changed, c.changed);
    // Each accepted change of the sync source also asks for a restart of the stream.
    EXPECT_EQ(restart, c.changed);
  }
  // Another input on the Kovo restarts the stream with its sync source.
  DeviceControls input = current;
  // Bit 1 is the second input. The sync selection in this block is still 1, and applyState itself
  // moves it to 2 to follow the input.
  input.mInputs.mSelected = 2;
  bool changed = false;
  bool restart = false;
  UacMixer::applyState(port, kovo, current, input, changed, restart);
  EXPECT_TRUE(changed && restart);
  EXPECT_EQ(input.mSync.mSelection, 2);
  // A selection the selector cannot take sends nothing: nothing changes on the device, so nothing restarts.
  for (std::uint8_t selection : {std::uint8_t{4}, std::uint8_t{3}}) {
    SCOPED_TRACE(static_cast<int>(selection));
    DeviceControls none = current;
    none.mInputs.mSelected = selection;
    restart = false;
    UacMixer::applyState(port, kovo, current, none, changed, restart);
    EXPECT_FALSE(restart);
    EXPECT_EQ(none.mSync.mSelection, current.mSync.mSelection);
  }
  DeviceControls beyond = current;
  beyond.mInputs.mSelected = 4;
  UacMixer::applyState(port, kovo, current, beyond, changed, restart);
  EXPECT_FALSE(changed) << "a selection beyond the inputs keeps the current one";
}

TEST(UacMixer, ARequestIsGivenUpAfterItsRepeatsAndADeviceWithoutEntryStaysZero) {
  CountingPort port;
  port.mSucceeds = false;
  DeviceControls block;
  UacMixer::describeDevice(port, identityOf(M16), block);
  // Each of the four requests is tried kRequestRepeats times, and giving one up does not stop the
  // next.
  EXPECT_EQ(port.mCalls, 4 * static_cast<int>(UacMixer::kRequestRepeats));  // current, minimum, maximum, mute
  // The control stays described even though none of its values could be read.
  EXPECT_EQ(block.mOutputs.mCount, 1u);

  port.mCalls = 0;
  DeviceControls none;
  UacMixer::describeDevice(port, identityOf(TQ4900), none);
  DeviceControls zero;
  std::memset(&zero, 0, sizeof zero);
  // The comparison covers every byte of the block, padding included, so describeDevice has to
  // clear the whole block even for a device without an entry.
  EXPECT_EQ(std::memcmp(&none, &zero, sizeof none), 0);
  DeviceControls requested = none;
  requested.mOutputs.mCount = 8;
  requested.mInputs.mSelected = 1;
  bool changed = false;
  bool restart = false;
  UacMixer::applyState(port, identityOf(TQ4900), none, requested, changed, restart);
  // The counter was last reset before describeDevice, so this covers both calls: neither sends a
  // request.
  EXPECT_EQ(port.mCalls, 0);
  EXPECT_EQ(requested.mOutputs.mCount, 0u);
}

TEST(UacMixer, DisplayNamesAreFixedUp) {
  struct Case {
    KnownDevice device;
    const char* vendor;
    const char* product;
    const char* fixedVendor;
    const char* fixedProduct;
  };
  // Without names of its own the table gives defaults for empty strings only, as TQ4900 shows. For
  // other devices it can keep the vendor (Kovo), empty it (Stavorn) or replace both strings
  // (Lorrel).
  const Case cases[] = {{TQ4900, "", "", "Unknown vendor", "USB Device"},
                        {TQ4900, "Maker", "Box", "Maker", "Box"},
                        {Kovo, "Maker", "", "Maker", "Kovo"},
                        {Stavorn, "Maker", "X", "", "Stavorn"},
                        {SableNook, "", "", "Brontal", "Sable Nook"},
                        {Lorrel, "a", "b", "noterix", "Lorrel"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fixedProduct);
    char vendor[256];
    char product[256];
    // The buffer is filled with x so that only the copied string's terminator is there; a longer
    // name written without its own zero would run on into the x bytes and fail the comparison.
    std::memset(vendor, 'x', sizeof vendor);
    std::strcpy(vendor, c.vendor);
    std::strcpy(product, c.product);
    // One size serves both buffers, so the two arrays must have the same length.
    UacMixer::fixDeviceNames(vendor, product, sizeof vendor, identityOf(c.device));
    EXPECT_STREQ(vendor, c.fixedVendor);
    EXPECT_STREQ(product, c.fixedProduct);
  }
}

}  // namespace

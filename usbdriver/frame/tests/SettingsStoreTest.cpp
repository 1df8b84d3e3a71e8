/*
 * Checks how SettingsStore keeps a device's settings in the registry: where the keys lie, what a
 * missing or malformed value reads as, and what survives a reload. A store has to be opened first,
 * which builds its key paths; loadAll and saveAll then move the settings and the caller's routing
 * arrays, while loadControls and saveControls handle the mixer controls separately. A reload is
 * played by making a second store on the same registry. Parameters holds the buffer and
 * performance values, the unit key the format and mode, and a key named after the model the
 * controls.
 */
#include "frame/SettingsStore.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "RegistryFixture.h"
#include "devices/DeviceNames.h"
#include "devices/DeviceTable.h"
#include "nt/Irql.h"

namespace {

using frame_test::kService;
using namespace DeviceLabels;
using namespace ListOnlyDevices;

// Model and unit keys continue this text with an underscore, so they lie beside Parameters and not
// below it.
const std::u16string kParameters = std::u16string(kService) + u"\\Parameters";

// Four upper-case digits, highest first, with leading zeros: 0x000A gives 000A, its first three
// digits being 0 from the shifts 12, 8 and 4.
std::u16string hex4(std::uint16_t value) {
  static const char16_t digits[] = u"0123456789ABCDEF";
  std::u16string text;
  for (int shift = 12; shift >= 0; shift -= 4) {
    text += digits[(value >> shift) & 0xF];
  }
  return text;
}

std::u16string modelKeyOf(const DeviceIdentity& identity) {
  return kParameters + u"_" + hex4(identity.idVendor) + u"_" + hex4(identity.idProduct);
}

// The default digits are those of unit id 0, which openStore uses unless told otherwise. Both
// defaults must agree, or the tests look in a key the store does not use.
std::u16string unitKeyOf(const DeviceIdentity& identity, const std::u16string& unitDigits = u"0000000000000000") {
  return modelKeyOf(identity) + u"_" + unitDigits;
}

// Takes the length from the path object, so a wrong length shows up as a different text.
std::u16string text(const SettingsStore::KeyPath& path) {
  return std::u16string(path.get(), path.length());
}

class SettingsStoreTest : public frame_test::RegistryFixture {
 protected:
  // A store opened for the device, as at device start; a new store stands for a reloaded driver.
  std::unique_ptr<SettingsStore> openStore(const DeviceIdentity& identity, std::uint64_t unitId = 0,
                                           const char* name = "Tarvik Box") {
    auto store = std::make_unique<SettingsStore>();
    // The size passed includes the terminator.
    store->open(identity, kService, unitId, name, std::strlen(name) + 1);
    return store;
  }
  // Opens with unit id 0 and loads the settings but not the controls. The routing arrays belong to
  // the caller and may be left out.
  std::unique_ptr<SettingsStore> loadStore(const DeviceIdentity& identity, std::uint32_t* in = nullptr,
                                           std::uint32_t* out = nullptr) {
    auto store = openStore(identity);
    store->loadAll(in, out);
    return store;
  }
};

TEST_F(SettingsStoreTest, KeyPathsAreSiblingsOfParametersWithHexDigits) {
  const DeviceIdentity identity(0x000A, 0xBEEF, 0x0100);
  // The ids have leading zeros and the unit id uses sixteen different digits, so lost padding or a
  // wrong digit order would show in the paths.
  const auto store = openStore(identity, 0x0123456789ABCDEFull);
  EXPECT_EQ(text(store->parametersKey()), kParameters);
  EXPECT_EQ(text(store->modelKey()), kParameters + u"_000A_BEEF");
  EXPECT_EQ(text(store->unitKey()), kParameters + u"_000A_BEEF_0123456789ABCDEF");
  // Opening alone writes a Check value of 0 into the model key and the unit key; nothing has been
  // loaded or saved yet.
  EXPECT_EQ(dword(kParameters + u"_000A_BEEF", u"Check"), 0u);
  EXPECT_EQ(dword(kParameters + u"_000A_BEEF_0123456789ABCDEF", u"Check"), 0u);
  const auto name = value(kParameters + u"_000A_BEEF_0123456789ABCDEF", u"UserFriendlyName");
  ASSERT_TRUE(name);
  EXPECT_EQ(name->type, machine::kRegSz);
  EXPECT_EQ(std::memcmp(name->data.data(), u"Tarvik Box", name->data.size()), 0);
}

TEST_F(SettingsStoreTest, AFreshMachineGivesTheDefaults) {
  const struct {
    const char* name;
    DeviceIdentity identity;
    ChannelSettings format;
  } cases[] = {
      {"class-compliant", identityOf(M5), {44100, 2, 2, 0, 16, 16}},
      {"Trellis-compatible", identityOf(TQ4900), {44100, 2, 2, 0, 16, 16}},
      {"Spanholt generation 1", identityOf(VostrelSpanholt1A), {48000, 2, 0, 0, 16, 16}},
      {"Spanholt generation 2", identityOf(VostrelSpanholt2C), {48000, 2, 2, 0, 32, 32}},
      {"fixed format device", identityOf(DeviceKeys::X16), {44100, 2, 2, 0, 24, 24}},
  };
  for (const auto& c : cases) {
    std::uint32_t in[SettingsStore::kRoutingEntries];
    std::uint32_t out[SettingsStore::kRoutingEntries];
    // The expected entries are their own indexes, so an entry the load did not fill stands out as
    // 0xEEEEEEEE.
    std::memset(in, 0xEE, sizeof in);
    std::memset(out, 0xEE, sizeof out);
    const auto store = loadStore(c.identity, in, out);
    const DeviceSettings& s = store->mSettings;
    EXPECT_EQ(std::memcmp(&s.mChannels, &c.format, sizeof c.format), 0) << c.name;
    EXPECT_EQ(s.mMode.mReserved, 0u);
    EXPECT_EQ(s.mMode.mForcedRate, 0u);
    EXPECT_EQ(s.mMode.mClockSource, 0u);
    EXPECT_EQ(s.mMode.mTq49kWValue, 12) << c.name;
    EXPECT_EQ(s.mMode.mTq49kWIndex, 12) << c.name;
    EXPECT_EQ(s.mPerformance.getUsbLen(), 3u);
    EXPECT_EQ(s.mPerformance.getUsbNum(), 3u);
    EXPECT_EQ(s.mBufferSize.mDefBufferSize, 256u);
    EXPECT_EQ(s.mBufferSize.mDefBufferSizeForce, 0u);
    EXPECT_EQ(store->mStreamingMode, 2u);
    // The first eight routes are inputs, the next eight outputs. 160 and 161 are the codes of the
    // first input pair, 255 marks an unused route.
    EXPECT_EQ(store->mChannelMap.mRoutes[0], 160u);
    EXPECT_EQ(store->mChannelMap.mRoutes[1], 161u);
    EXPECT_EQ(store->mChannelMap.mRoutes[2], 255u);
    // Spanholt devices read their route codes from the unit key, the output routes defaulting to 32, 33, then
    // unused; the others keep the map's own default, every output unused.
    const bool spanholt = c.identity.isVostrelSpanholt();
    EXPECT_EQ(store->mChannelMap.mRoutes[8], spanholt ? 32u : 255u) << c.name;
    EXPECT_EQ(store->mChannelMap.mRoutes[9], spanholt ? 33u : 255u) << c.name;
    for (std::size_t o = 10; o < 16; ++o) {
      EXPECT_EQ(store->mChannelMap.mRoutes[o], 255u) << c.name << " output route " << o - 8;
    }
    for (std::uint32_t n = 0; n < SettingsStore::kRoutingEntries; ++n) {
      ASSERT_EQ(in[n], n) << c.name;
      ASSERT_EQ(out[n], n) << c.name;
    }
    // Absent values are normal on a new machine, so reading the defaults must not warn.
    EXPECT_EQ(machine::LogSink::instance().count("WARNING"), 0u) << machine::LogSink::instance().text();
  }
}

TEST_F(SettingsStoreTest, TheDefaultTq49kValueIsTwelveInTheRegistryAsInTheRecord) {
  const DeviceIdentity identity = identityOf(TQ4950);
  // Only the index is stored. The value beside it must still fall back to 12, which shows that the
  // two are read independently.
  setDword(unitKeyOf(identity), u"TQ49K_WINDEX", 0x40);
  const auto store = loadStore(identity);
  EXPECT_EQ(store->mSettings.mMode.mTq49kWValue, 12);
  EXPECT_EQ(store->mSettings.mMode.mTq49kWIndex, 0x40);
}

TEST_F(SettingsStoreTest, SavedSettingsSurviveAReload) {
  const DeviceIdentity identity = identityOf(TQ4900);
  std::uint32_t in[SettingsStore::kRoutingEntries];
  std::uint32_t out[SettingsStore::kRoutingEntries];
  {
    // The inner scope destroys the first store before the second is made, so what the second one
    // holds can only come from the registry.
    auto first = loadStore(identity, in, out);
    DeviceSettings& s = first->mSettings;
    // The values differ from the defaults of this device, so a setting that was not saved would
    // come back visibly wrong.
    s.mChannels = {96000, 8, 6, 1, 24, 32};
    s.mMode.mClockSource = 1;
    s.mMode.mUsb1Mode = 1;
    s.mMode.mDigitalOutMode = 1;
    s.mMode.mDigitalOutSelector = 3;
    s.mMode.mTq49kWValue = 0x1234;
    s.mMode.mTq49kWIndex = 0x0040;
    s.mPerformance.setUsbLen(5);
    s.mPerformance.setUsbNum(2);
    s.mBufferSize.set(1024, 1);
    first->mStreamingMode = 1;
    for (std::uint32_t n = 0; n < SettingsStore::kRoutingEntries; ++n) {
      // Two different orders, in starting at 31 and out at 3, so that swapped arrays or unsaved
      // entries do not pass.
      in[n] = 31 - n;
      out[n] = (n + 3) % 32;
    }
    first->mControls.mOutputs.mSelected = 4;
    first->mControls.mSync.mSelection = 2;
    first->mControls.mInputMonitoringOn = 1;
    first->mControls.mRoutingAccess = 7;
    first->mControls.mInputs.mControls[3].mMute = 1;
    first->mControls.mInputs.mControls[3].mNotGang = 1;
    first->mControls.mMonitor.mControls[7].mVolume[5].mCurrent = -1536;
    // The two calls cover separate parts: leaving out the second would lose the selections, mutes
    // and volumes set above.
    first->saveAll(in, out);
    first->saveControls(nullptr);
  }
  std::uint32_t readIn[SettingsStore::kRoutingEntries];
  std::uint32_t readOut[SettingsStore::kRoutingEntries];
  auto second = loadStore(identity, readIn, readOut);
  // loadAll does not bring the controls back; this call does, and it sets mSavedLoaded when the
  // stored block was taken.
  second->loadControls(nullptr);
  const DeviceSettings& s = second->mSettings;
  const ChannelSettings format = {96000, 8, 6, 1, 24, 32};
  EXPECT_EQ(std::memcmp(&s.mChannels, &format, sizeof format), 0);
  EXPECT_EQ(s.mMode.mClockSource, 1u);
  EXPECT_EQ(s.mMode.mUsb1Mode, 1u);
  EXPECT_EQ(s.mMode.mDigitalOutMode, 1u);
  EXPECT_EQ(s.mMode.mDigitalOutSelector, 3u);
  EXPECT_EQ(s.mMode.mTq49kWValue, 0x1234);
  EXPECT_EQ(s.mMode.mTq49kWIndex, 0x0040);
  EXPECT_EQ(s.mPerformance.getUsbLen(), 5u);
  EXPECT_EQ(s.mPerformance.getUsbNum(), 2u);
  EXPECT_EQ(s.mBufferSize.mDefBufferSize, 1024u);
  EXPECT_EQ(s.mBufferSize.mDefBufferSizeForce, 1u);
  EXPECT_EQ(second->mStreamingMode, 1u);
  EXPECT_EQ(std::memcmp(readIn, in, sizeof in), 0);
  EXPECT_EQ(std::memcmp(readOut, out, sizeof out), 0);
  const DeviceControls& c = second->mControls;
  EXPECT_EQ(c.mSavedLoaded, 1u);
  EXPECT_EQ(c.mOutputs.mSelected, 4);
  EXPECT_EQ(c.mSync.mSelection, 2);
  EXPECT_EQ(c.mInputMonitoringOn, 1);
  EXPECT_EQ(c.mRoutingAccess, 7u);
  EXPECT_EQ(c.mInputs.mControls[3].mMute, 1);
  EXPECT_EQ(c.mInputs.mControls[3].mNotGang, 1u);
  EXPECT_EQ(c.mMonitor.mControls[7].mVolume[5].mCurrent, -1536);
  // The volume is stored as a DWORD: -1536 is 0xFA00 in 16 bits and becomes 0xFFFFFA00. The
  // numbers in the value name are the zero-based indexes of the control and its volume.
  EXPECT_EQ(dword(modelKeyOf(identity) + u"_Controls", u"Monitor7Volume5"), 0xFFFFFA00u) << "sign-extended";
}

// For these devices the channel map takes the place of the routing entries, so saveAll writes the
// map even though arrays are passed, and saveControls does not so much as create its key.
TEST_F(SettingsStoreTest, SpanholtRouteCodesSurviveAReloadButNoRoutingEntriesOrControlsAreWritten) {
  const DeviceIdentity identity = identityOf(VostrelSpanholt2A);
  std::uint32_t in[SettingsStore::kRoutingEntries] = {};
  std::uint32_t out[SettingsStore::kRoutingEntries] = {};
  {
    auto first = loadStore(identity);
    first->mChannelMap.mRoutes[2] = 0xA2;
    first->mChannelMap.mRoutes[9] = 0x21;
    first->saveAll(in, out);
    first->saveControls(nullptr);
  }
  EXPECT_FALSE(value(unitKeyOf(identity), u"ROUTING_IN_0"));
  EXPECT_FALSE(value(unitKeyOf(identity), u"ClockSource")) << "mode values belong to Trellis-compatible devices";
  EXPECT_FALSE(machine::Registry::instance().open(modelKeyOf(identity) + u"_Controls"));
  const auto second = loadStore(identity);
  EXPECT_EQ(second->mChannelMap.mRoutes[2], 0xA2u);
  EXPECT_EQ(second->mChannelMap.mRoutes[9], 0x21u);
  // Route 9 is the second output, hence the suffix 1. Since 0x21 is also its default, only the
  // registry value proves that it was written.
  EXPECT_EQ(dword(unitKeyOf(identity), u"OutputMap_1"), 0x21u);
}

// A unit never set up reads its missing route codes as 160, 161 in and 32, 33 out, the others 255: its first input
// pair and its first output pair are enabled.
TEST_F(SettingsStoreTest, MissingRouteCodesReadAsTheFirstInputAndOutputPairs) {
  const auto store = loadStore(identityOf(VostrelSpanholt1A));
  const std::uint32_t expected[] = {0xA0, 0xA1, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                    0x20, 0x21, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    EXPECT_EQ(store->mChannelMap.mRoutes[i], expected[i]) << "route " << i;
  }
  // The enable flags must agree with the routes above: channels 0 and 1 have a code in both
  // directions, the others hold 255 and stay off.
  for (std::size_t ch = 0; ch < ChannelEnableFlags::kChannels; ++ch) {
    EXPECT_EQ(store->mEnableFlags.mInput[ch] != 0, ch < 2) << "input " << ch;
    EXPECT_EQ(store->mEnableFlags.mOutput[ch] != 0, ch < 2) << "output " << ch;
  }
}

// Each value of the store, corrupted in each way, is refused with a warning and read as its default.
TEST_F(SettingsStoreTest, ACorruptedValueOfEachTypeIsRefusedAndReplacedByItsDefault) {
  enum class Key { parameters, unit, controls };
  // One row per stored value: where it lies, a number the loader must refuse, how to read the
  // loaded result, and the default for the device used below.
  struct Field {
    const char16_t* name;
    Key key;
    std::uint32_t outOfRange;  // 0 when every DWORD is in range
    std::uint32_t (*read)(const SettingsStore&);
    std::uint32_t expected;
  };
  // The two buffer values have no refused number because the loader adjusts them to their limits
  // instead. The 16-bit fields use numbers that would look valid if cut: 0x10040 would become
  // 0x40, while the expected result is the default 12.
  const Field fields[] = {
      {u"PerformanceMode_USB_LEN", Key::parameters, 9,
       [](const SettingsStore& s) { return s.mSettings.mPerformance.getUsbLen(); }, 3},
      {u"PerformanceMode_USB_NUM", Key::parameters, 1,
       [](const SettingsStore& s) { return s.mSettings.mPerformance.getUsbNum(); }, 3},
      {u"DefBufferSize", Key::parameters, 0,
       [](const SettingsStore& s) { return s.mSettings.mBufferSize.mDefBufferSize; }, 256},
      {u"DefBufferSize_Force", Key::parameters, 0,
       [](const SettingsStore& s) { return s.mSettings.mBufferSize.mDefBufferSizeForce; }, 0},
      {u"Frequency", Key::unit, 12345, [](const SettingsStore& s) { return s.mSettings.mChannels.mSampleRate; }, 44100},
      {u"InChannels", Key::unit, 33, [](const SettingsStore& s) { return s.mSettings.mChannels.mInChannels; }, 2},
      {u"OutChannels", Key::unit, 0xFFFFFFFF, [](const SettingsStore& s) { return s.mSettings.mChannels.mOutChannels; },
       2},
      {u"InResolution", Key::unit, 20, [](const SettingsStore& s) { return s.mSettings.mChannels.mInResolution; }, 16},
      {u"OutResolution", Key::unit, 8, [](const SettingsStore& s) { return s.mSettings.mChannels.mOutResolution; }, 16},
      {u"Configuration", Key::unit, 256, [](const SettingsStore& s) { return s.mSettings.mChannels.mConfiguration; },
       0},
      {u"StreamingMode", Key::unit, 3, [](const SettingsStore& s) { return s.mStreamingMode; }, 2},
      {u"ClockSource", Key::unit, 2, [](const SettingsStore& s) { return s.mSettings.mMode.mClockSource; }, 0},
      {u"USB1Mode", Key::unit, 5, [](const SettingsStore& s) { return s.mSettings.mMode.mUsb1Mode; }, 0},
      {u"TQ49K_WVALUE", Key::unit, 0x10000,
       [](const SettingsStore& s) { return std::uint32_t{s.mSettings.mMode.mTq49kWValue}; }, 12},
      {u"TQ49K_WINDEX", Key::unit, 0x10040,
       [](const SettingsStore& s) { return std::uint32_t{s.mSettings.mMode.mTq49kWIndex}; }, 12},
      {u"InputMonitoringOn", Key::controls, 0x100,
       [](const SettingsStore& s) { return std::uint32_t{s.mControls.mInputMonitoringOn}; }, 0},
      {u"In2Volume3", Key::controls, 0x8000,
       [](const SettingsStore& s) {
         // The stored 0x8000 is 32768, one more than a signed 16-bit volume can hold. Cut to 16
         // bits it would turn into -32768, so the expected 0 shows that it was refused.
         return static_cast<std::uint32_t>(s.mControls.mInputs.mControls[2].mVolume[3].mCurrent);
       },
       0},
  };
  struct Corruption {
    const char* name;
    ULONG type;
    std::size_t bytes;
  };
  // Each row breaks the type, the size or both. The short and long rows keep the DWORD type, so
  // there only the size can give them away.
  const Corruption corruptions[] = {{"text", machine::kRegSz, 8},
                                    {"binary", machine::kRegBinary, 100},
                                    {"short dword", machine::kRegDword, 2},
                                    {"long dword", machine::kRegDword, 100},
                                    {"qword", machine::kRegQword, 8}};
  const DeviceIdentity identity = identityOf(TQ4900);
  // Indexed by the Key enumerators, so the order must stay the same as theirs.
  const std::u16string keys[] = {kParameters, unitKeyOf(identity), modelKeyOf(identity) + u"_Controls"};
  std::uint8_t junk[100];
  // Even the two-byte value would read as 0x7F7F, or 32639, if it were accepted, which is none of
  // the expected defaults.
  std::memset(junk, 0x7F, sizeof junk);
  for (const Field& field : fields) {
    for (const Corruption& corruption : corruptions) {
      // Starts from an empty machine for each pair, so that the previous bad value is gone and the
      // warning found below belongs to this one.
      machine::Registry::instance().clear();
      machine::Registry::instance().create(kService, true);
      machine::LogSink::instance().clear();
      const std::u16string& key = keys[static_cast<int>(field.key)];
      // Without the current version loadControls would skip the block, and the controls rows would
      // show their default 0 without having been read.
      setDword(modelKeyOf(identity) + u"_Controls", u"Version", SettingsStore::kControlsVersion);
      setRaw(key, field.name, corruption.type, junk, corruption.bytes);
      auto store = openStore(identity);
      store->loadAll(nullptr, nullptr);
      store->loadControls(nullptr);
      // Narrows the name for the failure message; the value names are plain ASCII.
      const std::string name(field.name, field.name + std::char_traits<char16_t>::length(field.name));
      EXPECT_EQ(field.read(*store), field.expected) << name << " as " << corruption.name;
      EXPECT_TRUE(logContains("WARNING registryGetLong failed")) << name << " as " << corruption.name;
    }
    // A well-formed DWORD this time, so the refusal depends on the number alone.
    if (field.outOfRange != 0) {
      machine::Registry::instance().clear();
      machine::Registry::instance().create(kService, true);
      setDword(modelKeyOf(identity) + u"_Controls", u"Version", SettingsStore::kControlsVersion);
      setDword(keys[static_cast<int>(field.key)], field.name, field.outOfRange);
      auto store = openStore(identity);
      store->loadAll(nullptr, nullptr);
      store->loadControls(nullptr);
      EXPECT_EQ(field.read(*store), field.expected)
          << std::string(field.name, field.name + std::char_traits<char16_t>::length(field.name)) << " out of range";
    }
  }
}

TEST_F(SettingsStoreTest, LoadedValuesAreClampedAsTheRecordsSay) {
  const DeviceIdentity identity = identityOf(M5);
  // Sizes end at 32 and 4096: 8 is raised, 10000 is lowered. A force value of 7 becomes 1, and the
  // size not stored beside it stays at its default 256.
  const struct {
    const char16_t* name;
    std::uint32_t stored;
    std::uint32_t size;
    std::uint32_t force;
  } cases[] = {{u"DefBufferSize", 8, 32, 0}, {u"DefBufferSize", 10000, 4096, 0}, {u"DefBufferSize_Force", 7, 256, 1}};
  for (const auto& c : cases) {
    machine::Registry::instance().clear();
    machine::Registry::instance().create(kService, true);
    setDword(kParameters, c.name, c.stored);
    const auto store = loadStore(identity);
    EXPECT_EQ(store->mSettings.mBufferSize.mDefBufferSize, c.size);
    EXPECT_EQ(store->mSettings.mBufferSize.mDefBufferSizeForce, c.force);
  }
}

// A stored streaming mode outside 1..2 is moved to the nearer end of it.
TEST_F(SettingsStoreTest, AStoredStreamingModeIsMovedIntoItsRange) {
  const DeviceIdentity identity = identityOf(M5);
  // The value 0 gives 1, the nearer end, and not the default 2 that a malformed value gives.
  const struct {
    std::uint32_t stored;
    std::uint32_t loaded;
  } cases[] = {{0, 1}, {1, 1}, {2, 2}, {7, 2}};
  for (const auto& c : cases) {
    machine::Registry::instance().clear();
    machine::Registry::instance().create(kService, true);
    setDword(unitKeyOf(identity), u"StreamingMode", c.stored);
    EXPECT_EQ(loadStore(identity)->mStreamingMode, c.loaded) << c.stored;
  }
}

TEST_F(SettingsStoreTest, ADeviceWithoutClockSelectionLoadsClockSourceAndUsb1ModeAsZero) {
  const DeviceIdentity identity = identityOf(X3a);
  setDword(unitKeyOf(identity), u"ClockSource", 1);
  setDword(unitKeyOf(identity), u"USB1Mode", 1);
  // Stored along with the other two to show that only the clock source and the USB1 mode are
  // forced to zero; this value is still loaded.
  setDword(unitKeyOf(identity), u"DigitalOutMode", 1);
  const auto store = loadStore(identity);
  EXPECT_EQ(store->mSettings.mMode.mClockSource, 0u);
  EXPECT_EQ(store->mSettings.mMode.mUsb1Mode, 0u);
  EXPECT_EQ(store->mSettings.mMode.mDigitalOutMode, 1u);
}

TEST_F(SettingsStoreTest, ControlsOfAnotherVersionLeaveTheBlockClearedAndNotLoaded) {
  const DeviceIdentity identity = identityOf(M5);
  const std::u16string controls = modelKeyOf(identity) + u"_Controls";
  setDword(controls, u"Version", 1);
  // A selection that would show up in the block if it were read in spite of the version.
  setDword(controls, u"OutSelection", 4);
  const auto store = openStore(identity);
  store->loadControls(nullptr);
  DeviceControls cleared;
  // The comparison covers the whole block, so mSavedLoaded has to be zero as well.
  std::memset(&cleared, 0, sizeof cleared);
  EXPECT_EQ(std::memcmp(&store->mControls, &cleared, sizeof cleared), 0);
}

TEST_F(SettingsStoreTest, TheUserFriendlyNameTakesAtMost32Characters) {
  const DeviceIdentity identity = identityOf(M5);
  const std::string name32(32, 'n');
  const std::string name33(33, 'x');
  auto store = openStore(identity, 0, name32.c_str());
  // 32 characters and the terminator, two bytes apiece, make 66 bytes.
  EXPECT_EQ(value(unitKeyOf(identity), u"UserFriendlyName")->data.size(), 33u * 2);
  EXPECT_FALSE(store->setUserFriendlyName(name33.c_str(), name33.size() + 1));
  // The refused name must leave the earlier one in place, with its 66 bytes.
  EXPECT_EQ(value(unitKeyOf(identity), u"UserFriendlyName")->data.size(), 33u * 2);
  const char field[32] = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h',
                          'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'};
  EXPECT_TRUE(store->setUserFriendlyName(field, sizeof field)) << "a full 32-byte name field without terminator";
  EXPECT_FALSE(SettingsStore().setUserFriendlyName("x", 2)) << "no key paths before open";
}

TEST_F(SettingsStoreTest, KeyPathsAreBuiltOnceAndAPathTooLongIsRefused) {
  const DeviceIdentity identity = identityOf(M5);
  auto store = openStore(identity, 5);
  // A second open with unit id 6 must not move the store: its unit key still ends in 5.
  store->open(identity, kService, 6, "x", 2);
  EXPECT_EQ(text(store->unitKey()), unitKeyOf(identity, u"0000000000000005"));

  // The service path has 58 characters, so with 220 more it is 278 long before a key name is
  // added, beyond the limit of 260.
  const std::u16string longService = std::u16string(kService) + std::u16string(220, u'k');
  // The parent has to exist, so that a write to a shortened path could succeed and be noticed.
  machine::Registry::instance().create(longService, true);
  SettingsStore refused;
  refused.open(identity, longService.c_str(), 0, "x", 2);
  // Gives the save a size other than the default to write.
  refused.mSettings.mBufferSize.set(1024, 0);
  refused.saveAll(nullptr, nullptr);
  EXPECT_EQ(machine::Registry::instance().open(longService)->subkeyCount(), 0u) << "nothing written to a cut path";
  EXPECT_TRUE(logContains("key path longer than 260 characters"));
}

TEST_F(SettingsStoreTest, AbovePassiveLevelNothingIsLoadedOrSaved) {
  const DeviceIdentity identity = identityOf(TQ4900);
  // Differs from the default 256, so a load that took place would be visible. The version below
  // serves the same purpose for the controls.
  setDword(kParameters, u"DefBufferSize", 1024);
  setDword(modelKeyOf(identity) + u"_Controls", u"Version", SettingsStore::kControlsVersion);
  auto store = openStore(identity);
  KIRQL old;
  // Registry calls need PASSIVE_LEVEL. The store is opened before the level is raised, so what
  // follows tests the loads and saves and not a missing key path.
  KeRaiseIrql(DISPATCH_LEVEL, &old);
  store->loadAll(nullptr, nullptr);
  store->loadControls(nullptr);
  store->mSettings.mChannels.mSampleRate = 96000;
  store->saveAll(nullptr, nullptr);
  store->saveControls(nullptr);
  // Put back before the checks, so that neither they nor later tests run at the raised level.
  KeLowerIrql(old);
  EXPECT_EQ(store->mSettings.mBufferSize.mDefBufferSize, 256u);
  EXPECT_EQ(store->mControls.mSavedLoaded, 0u);
  // The changed sample rate must not have reached the unit key, and the controls key must hold no
  // selection, only the version planted above.
  EXPECT_FALSE(value(unitKeyOf(identity), u"Frequency"));
  EXPECT_FALSE(value(modelKeyOf(identity) + u"_Controls", u"OutSelection"));
}

}  // namespace

// The catalogue's identities against the driver's device table and family lists: a wrong id in either
// table, or a model that reports a device of the wrong family, fails here.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "devices/CapabilityLists.h"
#include "devices/DeviceIdentity.h"
#include "devices/DeviceTable.h"
#include "devices/KastroModel.h"
#include "hardware/FamilyKey.h"
#include "hardware/FamilyModel.h"
#include "hardware/Tq4xxControls.h"

namespace {

using hardware::FamilyKey;

// Finds a row by a word of its key or labels, or by its whole list-only name. The first match in
// table order wins. The result points into the driver's own table and is null when no row fits, so
// callers must check it before use.
const DeviceEntry* rowNamed(std::string_view name) {
  for (const DeviceEntry& entry : kDeviceTable) {
    if (DeviceTableLookup::hasWord(entry.key, name) || DeviceTableLookup::hasWord(entry.labels, name) ||
        entry.listOnlyName == name) {
      return &entry;
    }
  }
  return nullptr;
}

// Pairs each family with the driver's own test for it. The switch has no default, which lets the
// compiler warn about a family without a case. The empty function returned after it throws
// std::bad_function_call when called, so such a family cannot pass unnoticed.
std::function<bool(const DeviceIdentity&)> familyTest(FamilyKey key) {
  switch (key) {
    case FamilyKey::classCompliant:
      // This family is told by exclusion: an id that one of the two special groups claims does not
      // belong to it.
      return [](const DeviceIdentity& id) { return !id.isTrellisCompatible() && !id.isVostrelSpanholt(); };
    case FamilyKey::classCompliant2:
      return [](const DeviceIdentity& id) { return isListed(CapabilityLists::kClock41, id); };
    case FamilyKey::spanholt1:
      return [](const DeviceIdentity& id) { return id.isVostrelSpanholt1(); };
    case FamilyKey::spanholt2:
      return [](const DeviceIdentity& id) { return id.isVostrelSpanholt2(); };
    case FamilyKey::kastro:
      // Only the yes or no counts here, so no place for the decoded values is passed; the Kastro
      // test below does pass one.
      return [](const DeviceIdentity& id) { return id.decodeKastroModel(nullptr); };
    case FamilyKey::bulkPlatform:
      // Both halves must hold, so an id that is in the streaming family but fails the interface
      // test is reported too.
      return [](const DeviceIdentity& id) { return id.isVarnelBulkDevice(1) != 0 && id.hasZvInterface(); };
    case FamilyKey::interruptStreaming:
      return [](const DeviceIdentity& id) { return id.isInterruptStreamingDevice(1) != 0 && id.hasZvInterface(); };
    case FamilyKey::zelm20:
      return [](const DeviceIdentity& id) { return id.isZelm20Device() && id.usesZvRegularMidiInterface(); };
    case FamilyKey::zelm192:
      return [](const DeviceIdentity& id) { return id.isZelm192Device() && id.usesZvRegularMidiInterface(); };
  }
  return nullptr;
}

TEST(FamilyIdentity, EveryFamilyReportsADeviceOfTheDriversTableAndFamily) {
  for (const hardware::FamilyIdentity& family : hardware::kFamilyIdentities) {
    SCOPED_TRACE(std::string(family.device));
    const DeviceIdentity identity(family.idVendor, family.idProduct, family.bcdDevice);
    EXPECT_TRUE(familyTest(family.key)(identity));
    // For Kastro the vendor id is compared and the table search is skipped; its product id is
    // checked by decoding.
    if (family.key == FamilyKey::kastro) {
      EXPECT_EQ(family.idVendor, vendorId(Vendor::Wellmark));
      continue;
    }
    const DeviceEntry* row = rowNamed(family.device);
    ASSERT_NE(row, nullptr);
    // The row is found by name and then tested by id, so a wrong id on either side shows although
    // the names agree.
    EXPECT_TRUE(row->matches(family.idVendor, family.idProduct));
  }
}

// The catalogue's Kastro model offers the alternates and channels its product id decodes to.
TEST(FamilyIdentity, KastroIdentityDecodesToTheModelsAlternates) {
  const hardware::FamilyIdentity& family = hardware::familyIdentity(FamilyKey::kastro);
  KastroModelInfo info{};
  ASSERT_TRUE(DeviceIdentity(family.idVendor, family.idProduct, family.bcdDevice).decodeKastroModel(&info));
  EXPECT_EQ(info.mSampleRate, 0u);
  // The decoded numbers are alternate settings: configuration 2 must hold alternate 4 of interface
  // 1 and alternate 12 of interface 2, or the driver would select something the model does not
  // offer.
  EXPECT_EQ(info.mInterface1Alternate, 4u);
  EXPECT_EQ(info.mInterface2Alternate, 12u);
  const hardware::FamilyModel model = hardware::familyModel(FamilyKey::kastro);
  const hardware::ConfigurationLayout* second = model.device->configurationLayout(2);
  ASSERT_NE(second, nullptr);
  EXPECT_NE(second->find(1, static_cast<UCHAR>(info.mInterface1Alternate)), nullptr);
  EXPECT_NE(second->find(2, static_cast<UCHAR>(info.mInterface2Alternate)), nullptr);
}

}  // namespace

namespace {

TEST(Tq4xxIdentityCrossCheck, TheTq4xxModelsCarryTheDriversIdentities) {
  struct Case {
    const char* label;
    hardware::Tq4xxIdentity identity;
  };
  for (const Case& c : {Case{"TQ481", hardware::kTq481Identity}, Case{"TQ4950", hardware::kTq4950Identity}}) {
    const DeviceEntry* row = rowNamed(c.label);
    ASSERT_NE(row, nullptr) << c.label;
    EXPECT_TRUE(row->matches(c.identity.idVendor, c.identity.idProduct)) << c.label;
    // The release number counts only here; the table row above is matched on vendor and product id
    // alone.
    const DeviceIdentity id(c.identity.idVendor, c.identity.idProduct, c.identity.bcdDevice);
    EXPECT_TRUE(id.isZelm192Device()) << c.label;
  }
}

}  // namespace

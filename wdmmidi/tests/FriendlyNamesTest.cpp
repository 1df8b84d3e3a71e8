// The friendly names of known instrument models under the device interface keys of the MIDI filter.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "MidiAdapterFixture.h"
#include "ks/KsGuids.h"
#include "machine/LogSink.h"
#include "machine/Registry.h"
#include "nt/DeviceInterface.h"
#include "nt/ObjectManager.h"
#include "nt/Pool.h"
#include "nt/ZwRegistry.h"
#include "wdmmidi/FriendlyNames.h"

namespace miditest {
namespace {

// One row of the parameter table. An empty name stands for an unknown model, for which no
// FriendlyName may be stored and no match logged. The label becomes part of the test's name, so it
// must be unique and made of letters, digits or underscores.
struct Model {
  const char* label;
  USHORT product;
  std::optional<std::u16string> name;
};

class FriendlyNamesTest : public MidiAdapterFixture, public ::testing::WithParamInterface<Model> {
 protected:
  // Another filter's interface on the same device, registered before tarvmidi starts.
  void SetUp() override {
    machine::Registry::instance().clear();
    machine::LogSink::instance().clear();
    // The child reports this product id when the adapter registers, so it has to be set before the
    // base SetUp starts the driver.
    mChild.setProduct(GetParam().product);
    // UNICODE_STRING lengths count bytes, not characters: the five UTF-16 units of OTHER make 10.
    UNICODE_STRING reference{10, 10, const_cast<PWSTR>(u"OTHER")};
    UNICODE_STRING link{};
    ASSERT_EQ(IoRegisterDeviceInterface(mChild.device(), &KSCATEGORY_AUDIO, &reference, &link), STATUS_SUCCESS);
    mOther.assign(link.Buffer, link.Length / sizeof(WCHAR));
    RtlFreeUnicodeString(&link);
    MidiAdapterFixture::SetUp();
  }

  // Splits the null-separated list into paths. A step skips one path and its terminator, and an
  // empty string ends the list. Inactive interfaces are asked for because OTHER is registered here
  // but not enabled.
  std::vector<std::u16string> interfaces(const GUID& category) {
    PWSTR list = nullptr;
    EXPECT_EQ(IoGetDeviceInterfaces(&category, mChild.device(), DEVICE_INTERFACE_INCLUDE_NONACTIVE, &list),
              STATUS_SUCCESS);
    std::vector<std::u16string> paths;
    for (PWSTR at = list; at != nullptr && *at != 0; at += paths.back().size() + 1) {
      paths.emplace_back(at);
    }
    ExFreePool(list);
    return paths;
  }

  // Reads the value from the interface's own registry key; a missing key or value, another type,
  // or data too long for the buffer gives nullopt. The path is taken by value because
  // UNICODE_STRING wants a writable buffer.
  static std::optional<std::u16string> friendlyName(std::u16string path) {
    UNICODE_STRING link{static_cast<USHORT>(path.size() * 2), static_cast<USHORT>(path.size() * 2), path.data()};
    HANDLE key = nullptr;
    if (!NT_SUCCESS(IoOpenDeviceInterfaceRegistryKey(&link, KEY_QUERY_VALUE, &key))) {
      return std::nullopt;
    }
    UNICODE_STRING name{24, 24, const_cast<PWSTR>(u"FriendlyName")};
    BYTE answer[256];
    ULONG length = 0;
    const NTSTATUS status = ZwQueryValueKey(key, &name, KeyValuePartialInformation, answer, sizeof answer, &length);
    ZwClose(key);
    const auto* value = reinterpret_cast<const KEY_VALUE_PARTIAL_INFORMATION*>(answer);
    // The status is tested first, since a failed query may leave the answer unset. Requiring 2
    // bytes keeps the index of the last character from wrapping below zero.
    if (!NT_SUCCESS(status) || value->Type != REG_SZ || value->DataLength < 2) {
      return std::nullopt;
    }
    const auto* text = reinterpret_cast<const char16_t*>(value->Data);
    EXPECT_EQ(text[value->DataLength / 2 - 1], u'\0') << "stored with its terminating null";
    // Vostrel Fennick has 15 characters, stored in 32 bytes with its null; 32 / 2 - 1 gives back
    // the 15.
    return std::u16string(text, value->DataLength / 2 - 1);
  }

  std::u16string mOther;
};

TEST_P(FriendlyNamesTest, AKnownModelNamesEveryInterfaceOfTheMidiFilterOnly) {
  for (const GUID& category : {KSCATEGORY_AUDIO, KSCATEGORY_RENDER, KSCATEGORY_CAPTURE}) {
    std::size_t midi = 0;
    for (const std::u16string& path : interfaces(category)) {
      if (path.find(u"\\TARVIKMIDI") == std::u16string::npos) {
        continue;
      }
      ++midi;
      EXPECT_EQ(friendlyName(path), GetParam().name);
    }
    EXPECT_EQ(midi, 1u) << "the filter's interface in each of its categories";
  }
  EXPECT_EQ(friendlyName(mOther), std::nullopt) << "another filter's interface keeps its name";
  // SetUp cleared the log, so a match line can come from this run alone.
  EXPECT_EQ(machine::LogSink::instance().contains("MATCH: TARVIKMIDI"), GetParam().name.has_value());
}

INSTANTIATE_TEST_SUITE_P(Models, FriendlyNamesTest,
                         ::testing::Values(Model{"Fennick", 0x2006, u"Vostrel Fennick"},
                                           Model{"GorvathVond", 0x200A, u"Vostrel Gorvath Vond"},
                                           Model{"Unknown", TestMidiChild::kProduct, std::nullopt}),
                         [](const ::testing::TestParamInfo<Model>& info) { return std::string(info.param.label); });

TEST(FriendlyNames, OnlyTheVendorsModelsHaveNames) {
  EXPECT_EQ(std::u16string(FriendlyNames::nameOf(TestMidiChild::kVendor, 0x2001)), u"Vostrel Pellar4");
  EXPECT_EQ(FriendlyNames::nameOf(TestMidiChild::kVendor + 1, 0x2001), nullptr);
  EXPECT_EQ(FriendlyNames::nameOf(TestMidiChild::kVendor, 0x200B), nullptr);
}

}  // namespace
}  // namespace miditest

// Interfaces with reference strings, the lists of a class's interfaces and the registry key of one interface.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "nt/DeviceInstances.h"
#include "nt/DeviceInterface.h"
#include "nt/ObjectManager.h"
#include "nt/Pool.h"
#include "nt/ZwRegistry.h"
#include "testing/DeviceStack.h"

namespace {

using testkit::DeviceStack;

// The two classes differ only in their last byte, 09 and 0a, so a comparison that stopped short of
// the whole GUID would mix them up.
constexpr GUID kRender = {0x2d3c4b5a, 0x6e7f, 0x4081, {0x92, 0xa3, 0xb4, 0xc5, 0xd6, 0xe7, 0xf8, 0x09}};
constexpr GUID kCapture = {0x2d3c4b5a, 0x6e7f, 0x4081, {0x92, 0xa3, 0xb4, 0xc5, 0xd6, 0xe7, 0xf8, 0x0a}};

// Length is in bytes and the buffer need not end in a terminator, so the text is taken by its
// count of units.
std::u16string textOf(const UNICODE_STRING& string) {
  return std::u16string(string.Buffer, string.Length / sizeof(WCHAR));
}

// Borrows the characters, so text must outlive the result and must not change size meanwhile. The
// terminator is not counted, and the byte count has to fit in a USHORT, which allows 32767 units.
UNICODE_STRING counted(std::u16string& text) {
  const auto bytes = static_cast<USHORT>(text.size() * sizeof(WCHAR));
  return UNICODE_STRING{bytes, bytes, text.data()};
}

// Registers the class on device with reference; the path, or empty on failure (status in *status).
std::u16string registerInterface(PDEVICE_OBJECT device, const GUID& interfaceClass, std::u16string reference,
                                 NTSTATUS* status = nullptr) {
  UNICODE_STRING ref = counted(reference);
  UNICODE_STRING link{};
  // An empty reference goes in as null, which asks for the interface without a reference string.
  const NTSTATUS result = IoRegisterDeviceInterface(device, &interfaceClass, reference.empty() ? nullptr : &ref, &link);
  if (status != nullptr) {
    *status = result;
  }
  if (!NT_SUCCESS(result)) {
    return {};
  }
  // Copied before the link's buffer is released on the next line.
  std::u16string path = textOf(link);
  RtlFreeUnicodeString(&link);
  return path;
}

// Splits the list, a run of terminated strings closed by an empty one, into paths. The call is
// expected to succeed even when nothing matches.
std::vector<std::u16string> listed(const GUID& interfaceClass, PDEVICE_OBJECT device, ULONG flags) {
  PWSTR list = nullptr;
  EXPECT_EQ(IoGetDeviceInterfaces(&interfaceClass, device, flags, &list), STATUS_SUCCESS);
  std::vector<std::u16string> paths;
  // Each step skips the path just copied and its terminator, so a path of 5 units moves at by 6.
  for (PWSTR at = list; at != nullptr && *at != 0; at += paths.back().size() + 1) {
    paths.emplace_back(at);
  }
  // Freeing a null block is a bug check, so this relies on getting a block even for an empty list.
  ExFreePool(list);
  return paths;
}

// Three registrations succeed but only two interfaces exist at the end: the repeated reference
// gives the same path again, and the two refused ones add nothing.
TEST(DeviceInterfaceListTest, AReferenceStringMakesAnInterfaceOfItsOwn) {
  DeviceStack stack(1, u"USB\\VID_1234&PID_5678&MIDI_03\\ID01");
  // In the path the backslashes of the instance name become #, followed by the class GUID in
  // braces; a reference string comes after a further backslash.
  const std::u16string base = u"\\??\\USB#VID_1234&PID_5678&MIDI_03#ID01#{2d3c4b5a-6e7f-4081-92a3-b4c5d6e7f809}";
  EXPECT_EQ(registerInterface(stack.device(0), kRender, u"TARVIKMIDI"), base + u"\\TARVIKMIDI");
  EXPECT_EQ(registerInterface(stack.device(0), kRender, u"Wave"), base + u"\\Wave");
  EXPECT_EQ(registerInterface(stack.device(0), kRender, u"TARVIKMIDI"), base + u"\\TARVIKMIDI") << "the same again";
  // Neither slash may occur inside a reference string; a backslash is what sets the reference off
  // from the rest of the path.
  for (const char16_t* bad : {u"A\\B", u"A/B"}) {
    NTSTATUS status = STATUS_SUCCESS;
    registerInterface(stack.device(0), kRender, bad, &status);
    EXPECT_EQ(status, STATUS_INVALID_PARAMETER);
  }
  EXPECT_EQ(listed(kRender, stack.device(0), DEVICE_INTERFACE_INCLUDE_NONACTIVE).size(), 2u);
}

// a and b share a class on two devices, while c is another class on the first device. Only a is
// enabled, so flags of 0 list a alone, and DEVICE_INTERFACE_INCLUDE_NONACTIVE adds b. The device
// argument then narrows the list to one device.
TEST(DeviceInterfaceListTest, TheListHoldsTheEnabledInterfacesOfTheClassAndDevice) {
  DeviceStack first(1, u"ROOT\\TARVLIST\\0000");
  DeviceStack second(1, u"ROOT\\TARVLIST\\0001");
  std::u16string a = registerInterface(first.device(0), kRender, u"Wave");
  std::u16string b = registerInterface(second.device(0), kRender, u"Wave");
  const std::u16string c = registerInterface(first.device(0), kCapture, u"Wave");
  UNICODE_STRING link = counted(a);
  ASSERT_EQ(IoSetDeviceInterfaceState(&link, TRUE), STATUS_SUCCESS);
  EXPECT_EQ(listed(kRender, nullptr, 0), std::vector<std::u16string>{a});
  EXPECT_EQ(listed(kRender, nullptr, DEVICE_INTERFACE_INCLUDE_NONACTIVE), (std::vector<std::u16string>{a, b}));
  EXPECT_EQ(listed(kRender, second.device(0), DEVICE_INTERFACE_INCLUDE_NONACTIVE), std::vector<std::u16string>{b});
  EXPECT_EQ(listed(kCapture, first.device(0), DEVICE_INTERFACE_INCLUDE_NONACTIVE), std::vector<std::u16string>{c});
  EXPECT_TRUE(listed(kCapture, second.device(0), DEVICE_INTERFACE_INCLUDE_NONACTIVE).empty()) << "the one null";
  // link still borrows the text of a, so this disables the interface enabled above and leaves none
  // enabled behind.
  EXPECT_EQ(IoSetDeviceInterfaceState(&link, FALSE), STATUS_SUCCESS);
}

// Writes a value through the key opened by the interface's link, then reads it back through the
// absolute path. That shows where the key lies, which reading through the first handle could not.
TEST(DeviceInterfaceListTest, AnInterfaceKeyHoldsItsValuesBelowTheDeviceClasses) {
  DeviceStack stack(1, u"ROOT\\TARVKEY\\0000");
  std::u16string path = registerInterface(stack.device(0), kRender, u"TARVIKMIDI");
  UNICODE_STRING link = counted(path);
  HANDLE key = nullptr;
  ASSERT_EQ(IoOpenDeviceInterfaceRegistryKey(&link, KEY_SET_VALUE, &key), STATUS_SUCCESS);
  std::u16string valueName = u"FriendlyName";
  UNICODE_STRING name = counted(valueName);
  WCHAR data[] = u"Vostrel Fennick";
  // sizeof data includes the terminator, 16 units or 32 bytes, and the comparison below needs it
  // stored because it reads the answer as a terminated string.
  EXPECT_EQ(ZwSetValueKey(key, &name, 0, REG_SZ, data, sizeof data), STATUS_SUCCESS);
  EXPECT_EQ(ZwClose(key), STATUS_SUCCESS);

  std::u16string keyPath =
      u"\\Registry\\Machine\\System\\CurrentControlSet\\Control\\DeviceClasses\\{2d3c4b5a-6e7f-4081-92a3-b4c5d6e7f809}"
      u"\\##?#ROOT#TARVKEY#0000#{2d3c4b5a-6e7f-4081-92a3-b4c5d6e7f809}\\#TARVIKMIDI\\Device Parameters";
  UNICODE_STRING keyName = counted(keyPath);
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &keyName, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr, nullptr);
  ASSERT_EQ(ZwOpenKey(&key, KEY_QUERY_VALUE, &attributes), STATUS_SUCCESS);
  BYTE answer[128];
  ULONG length = 0;
  ASSERT_EQ(ZwQueryValueKey(key, &name, KeyValuePartialInformation, answer, sizeof answer, &length), STATUS_SUCCESS);
  const auto* value = reinterpret_cast<const KEY_VALUE_PARTIAL_INFORMATION*>(answer);
  EXPECT_EQ(value->Type, REG_SZ);
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(value->Data)), u"Vostrel Fennick");
  ZwClose(key);

  // The path with X added was never registered, so opening its key must fail and not create one.
  std::u16string unknown = path + u"X";
  UNICODE_STRING other = counted(unknown);
  EXPECT_EQ(IoOpenDeviceInterfaceRegistryKey(&other, KEY_SET_VALUE, &key), STATUS_OBJECT_NAME_NOT_FOUND);
}

}  // namespace

/*
 * Looks up an instrument's display name by vendor and product id and stores it in the registry for
 * the device's interfaces. nameOf does the lookup and yields null for unknown devices, which
 * setFriendlyNames accepts and ignores. setFriendlyNames goes through three interface categories
 * and writes the name to each link that contains the reference text. An interface list or key that
 * cannot be opened is skipped without an error to the caller.
 */
#include "wdmmidi/FriendlyNames.h"

#include <string_view>

#include "devices/Vendor.h"
#include "ks/KsGuids.h"
#include "nt/DbgPrint.h"
#include "nt/DeviceInterface.h"
#include "nt/ObjectManager.h"
#include "nt/Pool.h"
#include "nt/ZwRegistry.h"
#include "wdmmidi/USBMidiAdapter.h"

namespace FriendlyNames {
namespace {

struct Model {
  std::uint16_t product;
  const WCHAR* name;
};

// The vendor's instrument models, first match first.
constexpr Model kModels[] = {
    {0x2001, u"Vostrel Pellar4"},      {0x2002, u"Vostrel Pellar Tesk"},       {0x2003, u"Vostrel Pellar Vond"},
    {0x2004, u"Vostrel Pellar Quill"}, {0x2005, u"Vostrel Pellar Quill Plus"}, {0x2006, u"Vostrel Fennick"},
    {0x2007, u"Vostrel Pellar4 Plus"}, {0x2008, u"Vostrel Pellar Tesk Plus"},  {0x2009, u"Vostrel Gorvath"},
    {0x200A, u"Vostrel Gorvath Vond"},
};

constexpr WCHAR kValueName[] = u"FriendlyName";

// Lengths are in bytes and leave out the terminator: the 12 characters of FriendlyName give 24.
// The text is not copied and must outlive the result.
UNICODE_STRING counted(const WCHAR* text, std::size_t characters) {
  const auto bytes = static_cast<USHORT>(characters * sizeof(WCHAR));
  return UNICODE_STRING{bytes, bytes, const_cast<PWSTR>(text)};
}

void writeName(const WCHAR* link, std::size_t linkLength, const WCHAR* name) {
  UNICODE_STRING path = counted(link, linkLength);
  HANDLE key = nullptr;
  if (!NT_SUCCESS(IoOpenDeviceInterfaceRegistryKey(&path, KEY_SET_VALUE, &key))) {
    return;
  }
  UNICODE_STRING value = counted(kValueName, std::char_traits<WCHAR>::length(kValueName));
  const std::size_t characters = std::char_traits<WCHAR>::length(name);
  // A REG_SZ size includes the terminator: the 15 characters of "Vostrel Fennick" are stored as 32
  // bytes.
  ZwSetValueKey(key, &value, 0, REG_SZ, const_cast<WCHAR*>(name), static_cast<ULONG>((characters + 1) * sizeof(WCHAR)));
  ZwClose(key);
}

void setInterfaceFriendlyName(const GUID& category, PDEVICE_OBJECT physicalDevice, const WCHAR* name,
                              std::u16string_view reference) {
  PWSTR list = nullptr;
  // The flag also lists interfaces that are not enabled at the moment, so they can be named too.
  if (!NT_SUCCESS(IoGetDeviceInterfaces(&category, physicalDevice, DEVICE_INTERFACE_INCLUDE_NONACTIVE, &list)) ||
      list == nullptr) {
    return;
  }
  // The list is a run of terminated strings closed by an empty one, hence the step of length plus
  // one.
  for (const WCHAR* link = list; *link != 0;) {
    const std::u16string_view path(link);
    if (path.find(reference) != std::u16string_view::npos) {
      // Printing data() needs a terminated string, which holds because the view was built from a
      // plain WCHAR pointer.
      DbgPrint("MATCH: %ws %ws\n", reference.data(), link);
      writeName(link, path.size(), name);
    }
    link += path.size() + 1;
  }
  ExFreePool(list);
}

}  // namespace

const WCHAR* nameOf(std::uint16_t vendor, std::uint16_t product) {
  if (vendor != vendorId(Vendor::Vostrel)) {
    return nullptr;
  }
  for (const Model& model : kModels) {
    if (model.product == product) {
      return model.name;
    }
  }
  return nullptr;
}

}  // namespace FriendlyNames

void USBMidiAdapter::setFriendlyNames(PDEVICE_OBJECT physicalDevice, const WCHAR* name, const WCHAR* reference) {
  if (physicalDevice == nullptr || name == nullptr || reference == nullptr) {
    return;
  }
  for (const GUID& category : {KSCATEGORY_AUDIO, KSCATEGORY_RENDER, KSCATEGORY_CAPTURE}) {
    FriendlyNames::setInterfaceFriendlyName(category, physicalDevice, name, reference);
  }
}

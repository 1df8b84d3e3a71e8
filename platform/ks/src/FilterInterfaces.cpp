/*
 * Turns a filter's categories into enabled device interfaces and hands the caller their paths. The
 * categories are copied out of the port's description first, then each is registered and switched
 * on in turn. The returned paths are the only record kept here, so the caller must hold them to
 * switch the interfaces off later.
 */
#include "FilterInterfaces.h"

#include "ks/FilterPort.h"
#include "ks/KsGuids.h"
#include "nt/DeviceInterface.h"

namespace ks {
namespace {

std::vector<GUID> categoriesOf(PUNKNOWN port) {
  void* view = nullptr;
  if (port == nullptr || port->QueryInterface(IID_KsFilterPort, &view) < 0 || view == nullptr) {
    return {};
  }
  auto* filter = static_cast<IFilterPort*>(view);
  const PCFILTER_DESCRIPTOR* descriptor = nullptr;
  std::vector<GUID> categories;
  if (NT_SUCCESS(filter->description(&descriptor)) && descriptor != nullptr) {
    for (ULONG i = 0; i < descriptor->CategoryCount && descriptor->Categories != nullptr; ++i) {
      categories.push_back(descriptor->Categories[i]);
    }
    // Reached only once a description was read, so a port that gives none yields no interface, not
    // an audio one.
    if (categories.empty()) {
      categories.push_back(KSCATEGORY_AUDIO);
    }
  }
  filter->Release();
  return categories;
}

// The result borrows the buffer of text, so text must outlive it; four characters give a Length of
// 8 bytes.
UNICODE_STRING counted(const std::u16string& text) {
  const auto bytes = static_cast<USHORT>(text.size() * sizeof(WCHAR));
  return UNICODE_STRING{bytes, bytes, const_cast<PWSTR>(text.data())};
}

}  // namespace

std::vector<std::u16string> enableFilterInterfaces(PDEVICE_OBJECT physicalDevice, const std::u16string& name,
                                                   PUNKNOWN port) {
  std::vector<std::u16string> paths;
  UNICODE_STRING reference = counted(name);
  for (const GUID& category : categoriesOf(port)) {
    UNICODE_STRING link{};
    if (!NT_SUCCESS(IoRegisterDeviceInterface(physicalDevice, &category, &reference, &link))) {
      // A failed registration ends the loop, but the paths enabled before it are still returned.
      break;
    }
    if (NT_SUCCESS(IoSetDeviceInterfaceState(&link, TRUE))) {
      paths.emplace_back(link.Buffer, link.Length / sizeof(WCHAR));
    }
    RtlFreeUnicodeString(&link);
  }
  return paths;
}

void disableFilterInterfaces(const std::vector<std::u16string>& paths) {
  for (const std::u16string& path : paths) {
    UNICODE_STRING link = counted(path);
    IoSetDeviceInterfaceState(&link, FALSE);
  }
}

}  // namespace ks

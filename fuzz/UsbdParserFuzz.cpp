// A configuration descriptor set as a device sends it: every descriptor found by the parsers, every interface
// selected into a configuration request, and the request's records walked back. The bytes sit in a buffer of
// exactly their size, so a search or a copy that passes the bytes held is caught.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "FuzzInput.h"
#include "nt/MachineReset.h"
#include "nt/Pool.h"
#include "usb/UsbdConfigurationRequest.h"
#include "usb/UsbdDescriptorParser.h"

namespace {

constexpr std::size_t kMaxInterfaces = 32;

bool inside(const void* found, std::size_t size, const std::vector<std::uint8_t>& bytes) {
  const auto* first = static_cast<const std::uint8_t*>(found);
  return first >= bytes.data() && first + size <= bytes.data() + bytes.size();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzInput input(data, size);
  const auto type = static_cast<LONG>(input.take<std::uint8_t>());
  const auto wanted = static_cast<LONG>(input.take<std::int8_t>());
  std::vector<std::uint8_t> bytes = input.rest();
  if (bytes.empty()) {
    return 0;
  }
  const ULONG held = static_cast<ULONG>(bytes.size());
  auto* configuration = reinterpret_cast<PUSB_CONFIGURATION_DESCRIPTOR>(bytes.data());

  for (PUSB_COMMON_DESCRIPTOR found = USBD_ParseDescriptors(bytes.data(), held, bytes.data(), type); found != nullptr;
       found = USBD_ParseDescriptors(bytes.data(), held, reinterpret_cast<std::uint8_t*>(found) + 1, type)) {
    if (!inside(found, found->bLength, bytes)) {
      __builtin_trap();
    }
  }

  std::vector<USBD_INTERFACE_LIST_ENTRY> list;
  PVOID start = bytes.data();
  while (list.size() < kMaxInterfaces) {
    PUSB_INTERFACE_DESCRIPTOR interface = USBD_ParseConfigurationDescriptorEx(
        configuration, start, wanted, USBD_MATCH_ANY, USBD_MATCH_ANY, USBD_MATCH_ANY, USBD_MATCH_ANY, held);
    if (interface == nullptr) {
      break;
    }
    if (!inside(interface, sizeof(USB_INTERFACE_DESCRIPTOR), bytes)) {
      __builtin_trap();
    }
    list.push_back({interface, nullptr});
    start = reinterpret_cast<std::uint8_t*>(interface) + 1;
  }
  list.push_back({nullptr, nullptr});

  PURB request = USBD_CreateConfigurationRequestEx(configuration, list.data(), held);
  if (request != nullptr) {
    volatile ULONG pipes = 0;
    usb::forEachInterfaceInformation(request->UrbSelectConfiguration, [&](USBD_INTERFACE_INFORMATION& record) {
      pipes = pipes + record.NumberOfPipes;
      return true;
    });
    ExFreePool(request);
  }
  // The pool ledger would remember every freed block, and the leak check would scan for them after each input.
  nt::resetMachine();
  return 0;
}

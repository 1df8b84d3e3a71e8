// tarvusb's I/O control interface under arbitrary requests: each input boots a machine in virtual time, loads
// tarvusb, plugs a device and opens files of every kind, then sends a sequence of codes (most of them the driver's,
// some anywhere) with arbitrary lengths and bytes through DeviceIoControl from a standard user's or an
// administrator's process. The device is unplugged and the driver unloaded at the end of each input, so whatever
// a request left behind is found by the platform's rules.
#include <dlfcn.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "FuzzInput.h"
#include "FuzzMachine.h"
#include "hardware/DescriptorBuilder.h"
#include "hardware/UsbDeviceModel.h"
#include "machine/Clock.h"
#include "machine/LogSink.h"
#include "machine/Process.h"
#include "machine/Registry.h"
#include "nt/DeviceInstances.h"
#include "pnp/PnpManager.h"
#include "usb/HostController.h"
#include "usbspec/UsbDescriptors.h"
#include "win32/DeviceIo.h"
#include "win32/Handles.h"

namespace {

constexpr GUID kTarvikInterfaceClass = {0x7a3c52e1, 0x4b6d, 0x4f20, {0x9c, 0x1e, 0x5d, 0x83, 0x26, 0xa7, 0x40, 0xb9}};
constexpr ULONG kRequests = 8;
constexpr ULONG kMaxLength = 4200;
const char16_t* const kOpenNames[] = {u"", u"\\IO_ASIO", u"\\IO_SINGLE_INSTANCE", u"\\CONTROL", u"\\FW_UPDATE"};

std::shared_ptr<hardware::UsbDeviceModel> audioDevice() {
  hardware::DeviceDescriptors descriptors = hardware::DeviceDescriptors::of(
      hardware::deviceDescriptor(0x1235, 0x8211, 0x0100),
      {hardware::DescriptorBuilder().interfaceDescriptor(0, 0, USB_DEVICE_CLASS_AUDIO, 1).bytes()});
  descriptors.setString(1, u"Tarvik");
  return std::make_shared<hardware::UsbDeviceModel>(std::move(descriptors));
}

using fuzzing::endProcess;
using fuzzing::runIn;

struct Request {
  ULONG file;
  ULONG code;
  std::vector<std::uint8_t> input;
  ULONG outLength;
  std::vector<std::uint8_t> output;
};

std::vector<Request> requestsOf(FuzzInput& input) {
  std::vector<Request> requests;
  for (ULONG i = 0; i < kRequests && !input.empty(); ++i) {
    Request request;
    request.file = input.below(std::size(kOpenNames) * 2);
    // Mostly the driver's own codes; now and then any code at all.
    const ULONG selector = input.below(16);
    request.code = selector != 0 ? 0x220000 + 4 * input.below(72) : input.take<std::uint32_t>();
    request.input = input.bytes(input.below(kMaxLength));
    request.outLength = input.below(kMaxLength);
    request.output = input.bytes(request.outLength);
    request.output.resize(request.outLength);
    requests.push_back(std::move(request));
  }
  return requests;
}

}  // namespace

// The driver's coverage counters must outlive each input's unload: the image is kept mapped for the whole run
// (each load still runs its DriverEntry on a new driver object).
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (dlopen(TARVUSB_IMAGE, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE) == nullptr) {
    __builtin_trap();
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzInput input(data, size);
  std::vector<Request> requests = requestsOf(input);

  machine::ScopedClockMode virtualTime(machine::ClockMode::Virtual);
  machine::LogSink::instance().clear();
  machine::Registry::instance().clear();
  {
    usb::HostController controller(usb::HostController::Options{.ports = 1});
    auto manager = std::make_unique<pnp::PnpManager>();
    manager->installDriver("tarvusb", TARVUSB_IMAGE);
    usb::HubPort& port = manager->attachPort(controller.port(0));
    manager->bindHardwareId(u"USB\\VID_1235&PID_8211", "tarvusb");
    controller.port(0).plug(audioDevice());
    manager->waitForIdle();
    const std::vector<std::u16string> interfaces = nt::enabledDeviceInterfaces(kTarvikInterfaceClass);
    if (port.physicalDevice() != nullptr && interfaces.size() == 1) {
      const std::u16string path = u"\\\\?\\" + interfaces.front().substr(4);
      auto user = machine::Process::create(machine::Process::Token::standardUser);
      auto admin = machine::Process::create(machine::Process::Token::administrator);
      for (Request& request : requests) {
        const bool administrator = request.file >= std::size(kOpenNames);
        const std::u16string name = path + kOpenNames[request.file % std::size(kOpenNames)];
        runIn(administrator ? admin : user, [&] {
          HANDLE handle =
              CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
          if (handle == INVALID_HANDLE_VALUE) {
            return;
          }
          DWORD bytes = 0;
          DeviceIoControl(handle, request.code, request.input.empty() ? nullptr : request.input.data(),
                          static_cast<DWORD>(request.input.size()),
                          request.output.empty() ? nullptr : request.output.data(), request.outLength, &bytes, nullptr);
          if (bytes > request.outLength) {
            __builtin_trap();
          }
          CloseHandle(handle);
        });
      }
      endProcess(user);
      endProcess(admin);
    }
    controller.port(0).unplug();
    manager->waitForIdle();
  }
  return 0;
}

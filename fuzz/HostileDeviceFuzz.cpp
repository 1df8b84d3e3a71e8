// Hostile devices: each input is a whole device (hardware/HostileDevice.h: a family of the catalogue, then its
// descriptors, answers to any control request, packet contents and timing, faults of the bus and the moment it is
// pulled out). It is plugged into the run's machine, reset to a new machine's state, in virtual time; once
// started, a client process opens it, attaches and streams until the moment of removal, then the device is pulled
// out while the client is still attached, the client closes and the driver is unloaded: a bug check, a sanitizer
// report or anything the driver leaves behind ends the run.
//
// With TARVIK_HOSTILE_DEVICE_SEEDS set to a directory, the program writes the seed corpus there (each family of the
// catalogue as the decoder's bytes, and a few hostile variants) and exits.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "FuzzMachine.h"
#include "StreamClient.h"
#include "hardware/HostileDevice.h"
#include "usb/FaultPlan.h"
#include "usb/UsbDevice.h"

namespace {

constexpr LONGLONG kStepMs = 4;
constexpr std::uint32_t kTriggerFrames = 128;

usb::Fault faultOf(const hardware::HostileBusFault& planned) {
  usb::Fault fault;
  fault.kind = static_cast<usb::FaultKind>(planned.kind);
  fault.amount = planned.amount;
  fault.status = static_cast<USBD_STATUS>(planned.status);
  fault.times = planned.times;
  return fault;
}

void planBusFaults(usb::UsbDevice& device, const std::vector<hardware::HostileBusFault>& faults) {
  for (const hardware::HostileBusFault& planned : faults) {
    if (!planned.control) {
      device.faults().onEndpoint(planned.address, faultOf(planned));
    } else if (planned.request) {
      device.faults().onControl({std::nullopt, planned.request, std::nullopt, std::nullopt}, faultOf(planned));
    } else {
      device.faults().onEveryControl(faultOf(planned));
    }
  }
}

void writeSeed(const std::string& directory, const std::string& name, const std::vector<BYTE>& bytes) {
  const std::string path = directory + "/" + name;
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size()) {
    __builtin_trap();
  }
  std::fclose(file);
}

void writeSeeds(const std::string& directory) {
  using hardware::FamilyKey;
  const char* const names[] = {"class_compliant", "class_compliant2", "spanholt1", "spanholt2", "kastro",
                               "bulk_platform",   "interrupt",        "zelm20",    "zelm192"};
  for (std::size_t key = 0; key < std::size(names); ++key) {
    const auto family = static_cast<FamilyKey>(key);
    hardware::HostileDeviceWriter writer(family, 60);
    writer.descriptorsOf(hardware::familyShape(family).descriptors);
    writeSeed(directory, names[key], writer.bytes());
  }
  const hardware::DeviceDescriptors class2 = hardware::familyShape(FamilyKey::classCompliant2).descriptors;
  // The sampling frequency refused, then answered with one byte too few.
  hardware::HostileControlRule rate{{0x21, 0x01, std::nullopt, std::nullopt},
                                    {{hardware::HostileControlRule::Outcome::stall, {}},
                                     {hardware::HostileControlRule::Outcome::ack, {0x80, 0xBB, 0x00}}}};
  writeSeed(directory, "class2_rate_refused",
            hardware::HostileDeviceWriter(FamilyKey::classCompliant2, 40).descriptorsOf(class2).control(rate).bytes());
  // Input packets of odd lengths, then a stall, and the device dropping off the bus mid-stream.
  const hardware::HostileEndpointRule odd{0x82, hardware::EndpointOutcome::done, 20, 60, 193, {0x7F, 0x01, 0xFE}};
  const hardware::HostileEndpointRule stall{0x82, hardware::EndpointOutcome::stall, 90, 4, 0, {}};
  hardware::IsoFault gone;
  gone.address = 0x82;
  gone.frame = 30;
  gone.kind = hardware::IsoFaultKind::leaveBus;
  gone.value = 30;
  writeSeed(directory, "class2_odd_packets_and_leave",
            hardware::HostileDeviceWriter(FamilyKey::classCompliant2, 100)
                .descriptorsOf(class2)
                .endpoint(odd)
                .endpoint(stall)
                .isoFault(gone)
                .bytes());
  // Late and errored isochronous requests on a full-speed class 1 device.
  hardware::HostileSettings fullSpeed;
  fullSpeed.speed = hardware::UsbSpeed::full;
  fullSpeed.clockPpm = 900;
  writeSeed(directory, "class1_full_speed_late",
            hardware::HostileDeviceWriter(FamilyKey::classCompliant, 80)
                .descriptorsOf(hardware::familyShape(FamilyKey::classCompliant).descriptors)
                .settings(fullSpeed)
                .busFault({false, std::nullopt, 0x01, 7, 3, 0, 5})
                .busFault({false, std::nullopt, 0x82, 3, 0, 0xC0000030, 2})
                .bytes());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzing::keepDriverImageLoaded();
  if (const char* directory = std::getenv("TARVIK_HOSTILE_DEVICE_SEEDS")) {
    writeSeeds(directory);
    std::exit(0);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const hardware::HostileDevice device = hardware::decodeHostileDevice({data, size});
  fuzzing::FuzzMachine& machine = fuzzing::machineForInput();
  machine.bind(device.vendor(), device.product());
  const std::shared_ptr<usb::UsbDevice> plugged = machine.plug(device.family.device);
  if (plugged != nullptr) {
    planBusFaults(*plugged, device.busFaults);
  }
  const std::u16string path = machine.isStarted() ? machine.interfacePath() : std::u16string();
  if (!path.empty()) {
    fuzzing::StreamClient client(path, 1, kTriggerFrames);
    if (client.open() && client.attach()) {
      for (hardware::IsoFault fault : device.isoFaults) {
        fault.frame += machine.currentFrame();
        device.iso->inject(fault);
      }
      for (ULONG at = 0; at < device.removalMs; at += kStepMs) {
        fuzzing::sleepMs(kStepMs);
        client.serve();
      }
    }
    machine.unplug();
    client.serve();
  }
  return 0;
}

/*
 * Maps a kind number to one disturbance and returns a short description of it for the caller's
 * record. Kinds 0 to 5 plan faults on the bus for one endpoint, 6 to 9 disturb isochronous packets
 * on the device's side, and the last two arm a failing allocation or mapping. The function only
 * sets the fault up: it does not wait for the effect.
 */
#include "SoakFaults.h"

#include "hardware/IsoFault.h"
#include "nt/MappingFaults.h"
#include "nt/PoolAccounting.h"
#include "usb/UsbDevice.h"

namespace soak {
namespace {

using hardware::EndpointUse;
using hardware::IsoFaultKind;

constexpr ULONG kSilentMs = 2000;

}  // namespace

std::string injectSoakFault(SoakMachine& machine, std::size_t device, std::uint32_t kind) {
  const hardware::FamilyModel& family = machine.family(device);
  const UCHAR in = family.role(EndpointUse::audioIn)->address;
  const UCHAR out = family.role(EndpointUse::audioOut)->address;
  const UCHAR feedback = family.role(EndpointUse::feedback)->address;
  const auto usbDevice = machine.controller().port(static_cast<ULONG>(device)).device();
  // The packet faults begin slightly ahead of the bus: at frame 100 they start with frame 108.
  const ULONG frame = machine.controller().currentFrame() + 8;
  // Packets of an endpoint served every (micro)frame in kSilentMs.
  const ULONG silentPackets = kSilentMs * (family.device->speed() == hardware::UsbSpeed::high ? 8 : 1);
  hardware::IsoStreams& streams = machine.streams(device);
  // An empty port ends the call for every kind, the allocation failures included.
  if (usbDevice == nullptr) {
    return "no device on the port";
  }
  usb::FaultPlan& bus = usbDevice->faults();
  switch (kind) {
    case 0:
      bus.onEndpoint(out, usb::Fault::stall().hits(3));
      return "stalled output";
    case 1:
      bus.onEndpoint(in, usb::Fault::late(3).hits(4));
      return "late input";
    case 2:
      bus.onEndpoint(in, usb::Fault::transferError(USBD_STATUS_XACT_ERROR).hits(3));
      return "errored input";
    case 3:
      bus.onEndpoint(out, usb::Fault::requestStatus(USBD_STATUS_CANCELED).hits(2));
      return "cancelled output";
    case 4:
      bus.onEndpoint(in, usb::Fault::shortAnswer(7).hits(4));
      return "short input transfers";
    case 5:
      bus.onEndpoint(feedback, usb::Fault::longAnswer(64).hits(4));
      return "babbling feedback";
    case 6:
      streams.inject({in, frame, 0, IsoFaultKind::cutBytes, 5, 40});
      return "short input packets";
    case 7:
      streams.inject({in, frame, 0, IsoFaultKind::frames, 64, 40});
      return "babbling input packets";
    case 8:
      streams.inject({in, frame, 0, IsoFaultKind::empty, 0, 40});
      return "empty input packets";
    case 9:
      // All three endpoints share start and length, so the device falls silent as a whole.
      for (const UCHAR address : {in, out, feedback}) {
        streams.inject({address, frame, 0, IsoFaultKind::notResponding, 0, silentPackets});
      }
      return "a device silent for two seconds";
    case 10:
      nt::failNextPoolAllocations(1);
      return "the next pool allocation fails";
    // Kind 11 arrives here. Like kind 10 it is not tied to the chosen device: the next mapping
    // fails, whoever asks for it.
    default:
      nt::failNextMappings(1);
      return "the next mapping fails";
  }
}

}  // namespace soak

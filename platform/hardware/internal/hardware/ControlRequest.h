// Control transfers as a simulated device sees them, and the device's answers.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "platform/WinTypes.h"
#include "usbspec/UsbDescriptors.h"

namespace hardware {

// The setup stage and, for a host-to-device request, the data stage (wLength bytes or fewer).
struct ControlRequest {
  USB_DEFAULT_PIPE_SETUP_PACKET setup{};
  std::span<const BYTE> data;

  bool isDeviceToHost() const { return (setup.bmRequestType & 0x80) != 0; }
  // BMREQUEST_STANDARD, BMREQUEST_CLASS or BMREQUEST_VENDOR.
  UCHAR type() const { return (setup.bmRequestType >> 5) & 3; }
  // BMREQUEST_TO_DEVICE, _INTERFACE, _ENDPOINT or _OTHER.
  UCHAR recipient() const { return setup.bmRequestType & 0x1F; }
};

// A device-to-host request's setup stage.
ControlRequest controlIn(UCHAR requestType, UCHAR request, USHORT value, USHORT index, USHORT length);
// A host-to-device request with its data stage (wLength is the data's size).
ControlRequest controlOut(UCHAR requestType, UCHAR request, USHORT value, USHORT index,
                          std::span<const BYTE> data = {});

enum class ControlOutcome {
  ack,            // the request is done; an IN request's data follows
  stall,          // the device refuses the request
  notResponding,  // the device does not answer at all
};

// The device's answer. The data of an IN request may be shorter or longer than wLength: what reaches
// the host of it is the host controller's business.
struct ControlAnswer {
  ControlOutcome outcome = ControlOutcome::ack;
  std::vector<BYTE> data;

  static ControlAnswer ack() { return {}; }
  static ControlAnswer bytes(std::vector<BYTE> data) { return {ControlOutcome::ack, std::move(data)}; }
  static ControlAnswer stall() { return {ControlOutcome::stall, {}}; }
  static ControlAnswer notResponding() { return {ControlOutcome::notResponding, {}}; }
};

// The requests a handler or a planned fault answers: each of bmRequestType, bRequest, wValue and wIndex
// exactly, or any where it is left empty (ControlMatch{} matches every request).
struct ControlMatch {
  std::optional<UCHAR> requestType;
  std::optional<UCHAR> request;
  std::optional<USHORT> value;
  std::optional<USHORT> index;

  bool matches(const USB_DEFAULT_PIPE_SETUP_PACKET& setup) const;
};

using ControlHandler = std::function<ControlAnswer(const ControlRequest&)>;

// One control transfer that reached the device, as a test reads it back.
struct ControlRecord {
  USB_DEFAULT_PIPE_SETUP_PACKET setup{};
  std::vector<BYTE> data;
  ControlOutcome outcome = ControlOutcome::ack;
  // A fault planned on the bus answered it (with outcome) before the device could.
  bool faulted = false;
};

}  // namespace hardware

// Internal: what the plug and play manager keeps of one device: its place in the device tree, its ids, the
// service that drives it and its state.
#pragma once

#include <string>
#include <vector>

#include "nt/DeviceObject.h"
#include "pnp/PnpManager.h"

namespace usb {
class HubPort;
}

namespace pnp::detail {

struct DeviceNode {
  PDEVICE_OBJECT physicalDevice = nullptr;
  DeviceNode* parent = nullptr;  // null for a device on a hub port
  usb::HubPort* port = nullptr;  // the hub port of a root device
  std::vector<std::u16string> hardwareIds;
  std::vector<std::u16string> compatibleIds;
  std::string service;  // empty: no driver bound
  DeviceState state = DeviceState::failed;
  bool driverAdded = false;  // AddDevice succeeded: the stack has the driver's device
};

}  // namespace pnp::detail

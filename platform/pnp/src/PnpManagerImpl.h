// Internal: the plug and play manager's state and its sequences, each run on the plug and play thread.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "DeviceNode.h"
#include "PnpRequest.h"
#include "WorkQueue.h"
#include "pnp/DriverImage.h"
#include "pnp/HardwareIdTable.h"
#include "pnp/PnpManager.h"

namespace pnp {

namespace detail {

// Tells the manager of the devices of one hub port.
class PortWatch final : public usb::HubListener {
 public:
  PortWatch(std::function<void(PDEVICE_OBJECT)> arrival, std::function<void(PDEVICE_OBJECT)> removal)
      : mArrival(std::move(arrival)), mRemoval(std::move(removal)) {}
  void onArrival(PDEVICE_OBJECT physicalDevice) override { mArrival(physicalDevice); }
  void onRemoval(PDEVICE_OBJECT physicalDevice) override { mRemoval(physicalDevice); }

 private:
  std::function<void(PDEVICE_OBJECT)> mArrival;
  std::function<void(PDEVICE_OBJECT)> mRemoval;
};

struct WatchedPort {
  std::unique_ptr<PortWatch> watch;
  std::unique_ptr<usb::HubPort> port;
};

}  // namespace detail

using detail::DeviceNode;

struct PnpManager::Impl {
  explicit Impl(PnpJournal& journal) : journal(journal) {}

  // The sequences, each on the plug and play thread.
  void arrive(PDEVICE_OBJECT physicalDevice, DeviceNode* parent, usb::HubPort* port);
  void start(DeviceNode& node);
  void enumerateChildren(DeviceNode& node);
  void rebalance(DeviceNode& node);
  void removeOrderly(DeviceNode& node);
  void surpriseRemove(DeviceNode& node);
  void sleepAndWake();
  // REMOVE_DEVICE to the subtree, children first, and forgets it; unloads drivers left without devices.
  void removeSubtree(DeviceNode& node);
  void collectSubtree(DeviceNode& node, std::vector<DeviceNode*>& postOrder);
  DriverImage* ensureLoaded(const std::string& service, NTSTATUS* status);
  void unloadIfUnused(const std::string& service);
  // A device object's memory went (nt's listener): its driver may be unloaded now, on the plug and play thread.
  static void onDeviceFreed(nt::DriverId driver, void* context);

  DeviceNode* find(PDEVICE_OBJECT physicalDevice) const;
  DeviceNode* findLocked(PDEVICE_OBJECT physicalDevice) const;
  std::vector<DeviceNode*> childrenOf(const DeviceNode* parent) const;
  void setState(DeviceNode& node, DeviceState state);
  detail::Answer pnp(DeviceNode& node, UCHAR minor, ULONG parameter = 0) {
    return detail::sendPnp(journal, node.physicalDevice, minor, parameter);
  }
  void queryCapabilities(DeviceNode& node);
  // The relations the node's stack answered, their references now the manager's rather than the driver's.
  std::vector<PDEVICE_OBJECT> takeRelations(DeviceNode& node, DEVICE_RELATION_TYPE type);
  void queryIds(DeviceNode& node);

  PnpJournal& journal;
  HardwareIdTable ids;
  mutable std::mutex lock;  // the nodes and the drivers, for the calls from other threads
  std::vector<std::unique_ptr<DeviceNode>> nodes;
  std::map<std::string, std::unique_ptr<DriverImage>> drivers;
  std::vector<detail::WatchedPort> ports;
  detail::WorkQueue pnpThread;
  detail::WorkQueue powerThread;
};

}  // namespace pnp

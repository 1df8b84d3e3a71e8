/*
 * Carries out the life of a device on the plug and play thread. arrive() makes its node, queries
 * its ids, loads the bound driver and calls AddDevice; start() starts it, and enumerateChildren()
 * brings in the devices below it through arrive() again. Removal, orderly or by surprise, ends in
 * removeSubtree(), which deletes the nodes and unloads drivers left without devices. The lock
 * guards nodes and drivers against readers on other threads; it is not held while a request is
 * sent, since a driver's handler may call back into the manager.
 */
#include <algorithm>

#include "PnpManagerImpl.h"
#include "nt/DbgPrint.h"
#include "nt/DeletedDevices.h"
#include "nt/DeviceInstances.h"
#include "nt/DriverContext.h"
#include "nt/ObjectManager.h"
#include "nt/Pool.h"
#include "nt/ReferenceHandOver.h"

namespace pnp {
namespace {

std::string narrow(std::u16string_view text) {
  std::string result;
  for (const char16_t character : text) {
    result.push_back(character < 0x80 ? static_cast<char>(character) : '?');
  }
  return result;
}

}  // namespace

DeviceNode* PnpManager::Impl::find(PDEVICE_OBJECT physicalDevice) const {
  std::lock_guard guard(lock);
  return findLocked(physicalDevice);
}

// The caller must hold the lock. find() takes it, and the mutex is not recursive, so code already
// under the lock has to call this one.
DeviceNode* PnpManager::Impl::findLocked(PDEVICE_OBJECT physicalDevice) const {
  for (const auto& node : nodes) {
    if (node->physicalDevice == physicalDevice) {
      return node.get();
    }
  }
  return nullptr;
}

// A null parent gives the root devices. The result is a snapshot, so callers may remove a child
// while walking it.
std::vector<DeviceNode*> PnpManager::Impl::childrenOf(const DeviceNode* parent) const {
  std::lock_guard guard(lock);
  std::vector<DeviceNode*> children;
  for (const auto& node : nodes) {
    if (node->parent == parent) {
      children.push_back(node.get());
    }
  }
  return children;
}

void PnpManager::Impl::setState(DeviceNode& node, DeviceState state) {
  std::lock_guard guard(lock);
  node.state = state;
}

void PnpManager::Impl::queryCapabilities(DeviceNode& node) {
  // The block can live on this stack because sendPnp() returns only when the request is complete.
  // What the driver fills in is not kept.
  DEVICE_CAPABILITIES capabilities{};
  capabilities.Size = sizeof(capabilities);
  capabilities.Version = 1;
  capabilities.Address = 0xFFFFFFFF;
  capabilities.UINumber = 0xFFFFFFFF;
  detail::sendPnp(journal, node.physicalDevice, IRP_MN_QUERY_CAPABILITIES, 0, &capabilities);
}

void PnpManager::Impl::queryIds(DeviceNode& node) {
  const std::vector<std::u16string> deviceId =
      detail::takeIds(pnp(node, IRP_MN_QUERY_ID, BusQueryDeviceID), node.physicalDevice);
  std::vector<std::u16string> hardwareIds =
      detail::takeIds(pnp(node, IRP_MN_QUERY_ID, BusQueryHardwareIDs), node.physicalDevice);
  std::vector<std::u16string> compatibleIds =
      detail::takeIds(pnp(node, IRP_MN_QUERY_ID, BusQueryCompatibleIDs), node.physicalDevice);
  const std::vector<std::u16string> instanceId =
      detail::takeIds(pnp(node, IRP_MN_QUERY_ID, BusQueryInstanceID), node.physicalDevice);
  // A device a driver enumerates is known by its device and instance ids, so that interfaces can be registered on
  // it; a hub port names its devices itself.
  if (node.port == nullptr && !deviceId.empty() && !instanceId.empty()) {
    // Device id BUS\DEV and instance id 7 give the path BUS\DEV\7.
    std::u16string path = deviceId.front();
    path += u'\\';
    path += instanceId.front();
    nt::setDeviceInstancePath(node.physicalDevice, path);
  }
  std::lock_guard guard(lock);
  node.hardwareIds = std::move(hardwareIds);
  node.compatibleIds = std::move(compatibleIds);
}

void PnpManager::Impl::arrive(PDEVICE_OBJECT physicalDevice, DeviceNode* parent, usb::HubPort* port) {
  DeviceNode* node = nullptr;
  {
    // The node goes in before the first query, so the device can be found while its stack is being
    // asked. Nodes are held by pointer, so the address stays good when the vector grows.
    std::lock_guard guard(lock);
    nodes.push_back(std::make_unique<DeviceNode>());
    node = nodes.back().get();
    node->physicalDevice = physicalDevice;
    node->parent = parent;
    node->port = port;
  }
  queryIds(*node);
  queryCapabilities(*node);
  const std::optional<std::string> service = ids.serviceFor(node->hardwareIds, node->compatibleIds);
  if (!service) {
    DbgPrint("PnP: no driver for %s\n", narrow(node->hardwareIds.empty() ? u"(no id)" : node->hardwareIds[0]).c_str());
    // The node stays listed without a driver, so a later enumeration finds the device and does not
    // let it arrive twice.
    return;
  }
  {
    std::lock_guard guard(lock);
    node->service = *service;
  }
  NTSTATUS status = STATUS_SUCCESS;
  DriverImage* driver = ensureLoaded(*service, &status);
  if (driver == nullptr) {
    return;
  }
  status = driver->addDevice(physicalDevice);
  if (!NT_SUCCESS(status)) {
    DbgPrint("PnP: AddDevice of %s failed with 0x%08X\n", service->c_str(), static_cast<unsigned>(status));
    unloadIfUnused(*service);
    return;
  }
  {
    std::lock_guard guard(lock);
    node->driverAdded = true;
    node->state = DeviceState::added;
  }
  start(*node);
}

void PnpManager::Impl::start(DeviceNode& node) {
  // The resource answers are not used, but they come in pool that has to be freed here.
  for (const UCHAR minor : {IRP_MN_QUERY_RESOURCE_REQUIREMENTS, IRP_MN_FILTER_RESOURCE_REQUIREMENTS}) {
    const detail::Answer answer = pnp(node, minor);
    if (NT_SUCCESS(answer.status) && answer.information != 0) {
      ExFreePool(reinterpret_cast<PVOID>(answer.information));
    }
  }
  const NTSTATUS status = pnp(node, IRP_MN_START_DEVICE).status;
  if (!NT_SUCCESS(status)) {
    DbgPrint("PnP: START_DEVICE of %s failed with 0x%08X\n", node.service.c_str(), static_cast<unsigned>(status));
    setState(node, DeviceState::failed);
    // This deletes the node: neither this method nor its callers may use it afterwards, which is
    // why start() is the last step of arrive() and rebalance().
    removeSubtree(node);
    return;
  }
  setState(node, DeviceState::started);
  queryCapabilities(node);
  pnp(node, IRP_MN_QUERY_PNP_DEVICE_STATE);
  enumerateChildren(node);
}

std::vector<PDEVICE_OBJECT> PnpManager::Impl::takeRelations(DeviceNode& node, DEVICE_RELATION_TYPE type) {
  const std::vector<PDEVICE_OBJECT> objects =
      detail::takeRelations(pnp(node, IRP_MN_QUERY_DEVICE_RELATIONS, type), node.physicalDevice);
  std::optional<nt::DriverId> driver;
  {
    std::lock_guard guard(lock);
    const auto found = drivers.find(node.service);
    if (node.driverAdded && found != drivers.end()) {
      driver = found->second->id();
    }
  }
  // One reference per object changes hands, so three reported devices hand over 3; a node without
  // an added driver has nobody to take them from.
  if (driver) {
    nt::detail::handOverReferences(*driver, static_cast<LONG_PTR>(objects.size()));
  }
  return objects;
}

void PnpManager::Impl::enumerateChildren(DeviceNode& node) {
  const std::vector<PDEVICE_OBJECT> reported = takeRelations(node, BusRelations);
  // Known children missing from the answer are removed by surprise before new ones arrive. With A
  // and B known and B and C reported, A is removed, B's extra reference is dropped and C arrives.
  // A failed query reads as an empty answer.
  for (DeviceNode* child : childrenOf(&node)) {
    if (std::ranges::find(reported, child->physicalDevice) == reported.end()) {
      surpriseRemove(*child);
    }
  }
  for (const PDEVICE_OBJECT object : reported) {
    if (find(object) != nullptr) {
      ObDereferenceObject(object);  // the manager holds the reference of the first report
    } else {
      arrive(object, &node, nullptr);
    }
  }
}

void PnpManager::Impl::rebalance(DeviceNode& node) {
  // Read without the lock: state is written on this thread alone.
  if (node.state != DeviceState::started) {
    return;
  }
  if (!NT_SUCCESS(pnp(node, IRP_MN_QUERY_STOP_DEVICE).status)) {
    // Sent after a refusal too, because other drivers in the stack may have agreed to the query
    // before one refused it.
    pnp(node, IRP_MN_CANCEL_STOP_DEVICE);
    return;
  }
  pnp(node, IRP_MN_STOP_DEVICE);
  setState(node, DeviceState::stopped);
  start(node);
}

void PnpManager::Impl::collectSubtree(DeviceNode& node, std::vector<DeviceNode*>& postOrder) {
  for (DeviceNode* child : childrenOf(&node)) {
    collectSubtree(*child, postOrder);
  }
  // Appended after its children, so a parent P with children A and B gives A, B, P.
  postOrder.push_back(&node);
}

void PnpManager::Impl::removeOrderly(DeviceNode& node) {
  std::vector<DeviceNode*> subtree;
  collectSubtree(node, subtree);
  std::vector<DeviceNode*> queried;
  for (DeviceNode* member : subtree) {
    // Added before the query is sent, so the device that refuses gets CANCEL_REMOVE_DEVICE as
    // well. If B refuses in A, B, P, then A and B are cancelled and P hears nothing.
    queried.push_back(member);
    if (!NT_SUCCESS(pnp(*member, IRP_MN_QUERY_REMOVE_DEVICE).status)) {
      for (DeviceNode* cancelled : queried) {
        pnp(*cancelled, IRP_MN_CANCEL_REMOVE_DEVICE);
      }
      return;
    }
  }
  removeSubtree(node);
}

void PnpManager::Impl::surpriseRemove(DeviceNode& node) {
  std::vector<DeviceNode*> subtree;
  collectSubtree(node, subtree);
  for (DeviceNode* member : subtree) {
    // A member that is neither started nor stopped gets no SURPRISE_REMOVAL, only the
    // REMOVE_DEVICE from removeSubtree().
    if (member->state == DeviceState::started || member->state == DeviceState::stopped) {
      pnp(*member, IRP_MN_SURPRISE_REMOVAL);
      setState(*member, DeviceState::surpriseRemoved);
    }
  }
  removeSubtree(node);
}

void PnpManager::Impl::removeSubtree(DeviceNode& node) {
  std::vector<DeviceNode*> subtree;
  collectSubtree(node, subtree);
  std::vector<std::string> services;
  for (DeviceNode* member : subtree) {
    pnp(*member, IRP_MN_REMOVE_DEVICE);
    // Copied out now, since erasing the entry below frees the node.
    const PDEVICE_OBJECT physicalDevice = member->physicalDevice;
    const bool child = member->parent != nullptr;
    usb::HubPort* port = member->port;
    services.push_back(member->service);
    {
      std::lock_guard guard(lock);
      std::erase_if(nodes, [member](const auto& entry) { return entry.get() == member; });
    }
    // A child's reference came with its parent's relations and is dropped here; a root device goes
    // back to its hub port instead.
    if (child) {
      ObDereferenceObject(physicalDevice);
    } else if (port != nullptr) {
      port->collectRemoved(physicalDevice);
    }
  }
  // Unloading waits until the whole subtree is gone, since a service driving two members counts as
  // used until the second is erased. A service listed twice finds no driver the second time.
  for (const std::string& service : services) {
    unloadIfUnused(service);
  }
}

void PnpManager::Impl::sleepAndWake() {
  std::vector<DeviceNode*> childrenFirst;
  for (DeviceNode* root : childrenOf(nullptr)) {
    collectSubtree(*root, childrenFirst);
  }
  // Devices that are not started take no part; the order of the rest is kept.
  std::erase_if(childrenFirst, [](DeviceNode* node) { return node->state != DeviceState::started; });
  const auto system = [](SYSTEM_POWER_STATE state) {
    POWER_STATE power;
    power.SystemState = state;
    return power;
  };
  std::vector<DeviceNode*> queried;
  for (DeviceNode* node : childrenFirst) {
    queried.push_back(node);
    if (!NT_SUCCESS(detail::sendPower(journal, node->physicalDevice, IRP_MN_QUERY_POWER, SystemPowerState,
                                      system(PowerSystemSleeping3))
                        .status)) {
      for (auto it = queried.rbegin(); it != queried.rend(); ++it) {
        detail::sendPower(journal, (*it)->physicalDevice, IRP_MN_SET_POWER, SystemPowerState,
                          system(PowerSystemWorking));
      }
      return;
    }
  }
  for (DeviceNode* node : childrenFirst) {
    detail::sendPower(journal, node->physicalDevice, IRP_MN_SET_POWER, SystemPowerState, system(PowerSystemSleeping3));
  }
  // Waking runs backwards: devices put to sleep as A, B, P wake as P, B, A, so each parent works
  // before its children.
  for (auto it = childrenFirst.rbegin(); it != childrenFirst.rend(); ++it) {
    detail::sendPower(journal, (*it)->physicalDevice, IRP_MN_SET_POWER, SystemPowerState, system(PowerSystemWorking));
  }
}

DriverImage* PnpManager::Impl::ensureLoaded(const std::string& service, NTSTATUS* status) {
  {
    std::lock_guard guard(lock);
    const auto found = drivers.find(service);
    if (found != drivers.end()) {
      *status = STATUS_SUCCESS;
      return found->second.get();
    }
  }
  std::string error;
  // Loaded without the lock, as opening a library can run its code. No second load can slip in
  // between, because drivers change on this thread alone.
  std::unique_ptr<DriverImage> image = DriverImage::load(service, &error);
  if (!image) {
    DbgPrint("PnP: %s\n", error.c_str());
    *status = STATUS_OBJECT_NAME_NOT_FOUND;
    return nullptr;
  }
  *status = image->entryStatus();
  if (!NT_SUCCESS(*status)) {
    DbgPrint("PnP: DriverEntry of %s failed with 0x%08X\n", service.c_str(), static_cast<unsigned>(*status));
    image->unload();
    return nullptr;
  }
  std::lock_guard guard(lock);
  DriverImage* loaded = image.get();
  drivers.emplace(service, std::move(image));
  return loaded;
}

void PnpManager::Impl::onDeviceFreed(nt::DriverId driver, void* context) {
  auto& impl = *static_cast<Impl*>(context);
  // Posted, so that the unload waits its turn behind a sequence that may be freeing the object
  // right now.
  impl.pnpThread.post([&impl, driver] {
    std::string service;
    {
      std::lock_guard guard(impl.lock);
      for (const auto& [name, image] : impl.drivers) {
        if (image->id() == driver) {
          service = name;
        }
      }
    }
    if (!service.empty()) {
      impl.unloadIfUnused(service);
    }
  });
}

void PnpManager::Impl::unloadIfUnused(const std::string& service) {
  std::unique_ptr<DriverImage> image;
  {
    std::lock_guard guard(lock);
    const bool used = std::ranges::any_of(
        nodes, [&service](const auto& node) { return node->driverAdded && node->service == service; });
    const auto found = drivers.find(service);
    if (used || found == drivers.end()) {
      return;
    }
    // A deleted device object that an open file still references keeps its driver; its freeing retries.
    if (nt::detail::deletedDeviceObjectsOf(found->second->id()) != 0) {
      return;
    }
    // Taken out of the map under the lock and unloaded after it, so lookups stop finding the
    // driver before its code goes away.
    image = std::move(found->second);
    drivers.erase(found);
  }
  image->unload();
}

}  // namespace pnp

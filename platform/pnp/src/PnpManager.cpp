#include "pnp/PnpManager.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <utility>

#include "DeviceNode.h"
#include "PnpRequest.h"
#include "WorkQueue.h"
#include "machine/Fatal.h"
#include "nt/DbgPrint.h"
#include "nt/DriverContext.h"
#include "nt/KernelRules.h"
#include "nt/ObjectManager.h"
#include "nt/Pool.h"
#include "nt/ReferenceHandOver.h"
#include "pnp/DriverImage.h"
#include "pnp/HardwareIdTable.h"

namespace pnp {

using detail::DeviceNode;

namespace {

std::atomic<PnpManager*> gCurrent{nullptr};

std::string narrow(std::u16string_view text) {
  std::string result;
  for (const char16_t character : text) {
    result.push_back(character < 0x80 ? static_cast<char>(character) : '?');
  }
  return result;
}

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

}  // namespace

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
  std::vector<WatchedPort> ports;
  detail::WorkQueue pnpThread;
  detail::WorkQueue powerThread;
};

DeviceNode* PnpManager::Impl::find(PDEVICE_OBJECT physicalDevice) const {
  std::lock_guard guard(lock);
  return findLocked(physicalDevice);
}

DeviceNode* PnpManager::Impl::findLocked(PDEVICE_OBJECT physicalDevice) const {
  for (const auto& node : nodes) {
    if (node->physicalDevice == physicalDevice) {
      return node.get();
    }
  }
  return nullptr;
}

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
  DEVICE_CAPABILITIES capabilities{};
  capabilities.Size = sizeof(capabilities);
  capabilities.Version = 1;
  capabilities.Address = 0xFFFFFFFF;
  capabilities.UINumber = 0xFFFFFFFF;
  detail::sendPnp(journal, node.physicalDevice, IRP_MN_QUERY_CAPABILITIES, 0, &capabilities);
}

void PnpManager::Impl::queryIds(DeviceNode& node) {
  detail::takeIds(pnp(node, IRP_MN_QUERY_ID, BusQueryDeviceID), node.physicalDevice);
  std::vector<std::u16string> hardwareIds =
      detail::takeIds(pnp(node, IRP_MN_QUERY_ID, BusQueryHardwareIDs), node.physicalDevice);
  std::vector<std::u16string> compatibleIds =
      detail::takeIds(pnp(node, IRP_MN_QUERY_ID, BusQueryCompatibleIDs), node.physicalDevice);
  detail::takeIds(pnp(node, IRP_MN_QUERY_ID, BusQueryInstanceID), node.physicalDevice);
  std::lock_guard guard(lock);
  node.hardwareIds = std::move(hardwareIds);
  node.compatibleIds = std::move(compatibleIds);
}

void PnpManager::Impl::arrive(PDEVICE_OBJECT physicalDevice, DeviceNode* parent, usb::HubPort* port) {
  DeviceNode* node = nullptr;
  {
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
  if (driver) {
    nt::detail::handOverReferences(*driver, static_cast<LONG_PTR>(objects.size()));
  }
  return objects;
}

void PnpManager::Impl::enumerateChildren(DeviceNode& node) {
  const std::vector<PDEVICE_OBJECT> reported = takeRelations(node, BusRelations);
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
  if (node.state != DeviceState::started) {
    return;
  }
  if (!NT_SUCCESS(pnp(node, IRP_MN_QUERY_STOP_DEVICE).status)) {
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
  postOrder.push_back(&node);
}

void PnpManager::Impl::removeOrderly(DeviceNode& node) {
  std::vector<DeviceNode*> subtree;
  collectSubtree(node, subtree);
  std::vector<DeviceNode*> queried;
  for (DeviceNode* member : subtree) {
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
    const PDEVICE_OBJECT physicalDevice = member->physicalDevice;
    const bool child = member->parent != nullptr;
    usb::HubPort* port = member->port;
    services.push_back(member->service);
    {
      std::lock_guard guard(lock);
      std::erase_if(nodes, [member](const auto& entry) { return entry.get() == member; });
    }
    if (child) {
      ObDereferenceObject(physicalDevice);
    } else if (port != nullptr) {
      port->collectRemoved();
    }
  }
  for (const std::string& service : services) {
    unloadIfUnused(service);
  }
}

void PnpManager::Impl::sleepAndWake() {
  std::vector<DeviceNode*> childrenFirst;
  for (DeviceNode* root : childrenOf(nullptr)) {
    collectSubtree(*root, childrenFirst);
  }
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
    image = std::move(found->second);
    drivers.erase(found);
  }
  image->unload();
}

PnpManager::PnpManager() : mImpl(std::make_unique<Impl>(mJournal)) {
  nt::requireIrqlAtMost(PASSIVE_LEVEL, "pnp::PnpManager", __builtin_return_address(0));
  PnpManager* expected = nullptr;
  if (!gCurrent.compare_exchange_strong(expected, this)) {
    machine::fatal("pnp::PnpManager: the machine has a plug and play manager already");
  }
}

PnpManager::~PnpManager() {
  mImpl->pnpThread.run([this] {
    for (DeviceNode* root : mImpl->childrenOf(nullptr)) {
      mImpl->removeSubtree(*root);
    }
    std::map<std::string, std::unique_ptr<DriverImage>> drivers;
    {
      std::lock_guard guard(mImpl->lock);
      drivers.swap(mImpl->drivers);
    }
    for (auto& [service, image] : drivers) {
      image->unload();
    }
  });
  mImpl->powerThread.waitForIdle();
  mImpl->ports.clear();
  gCurrent.store(nullptr);
}

PnpManager* PnpManager::current() {
  return gCurrent.load();
}

void PnpManager::installDriver(std::string_view service, std::string_view imagePath, ULONG startType) {
  installService(service, imagePath, startType);
}

void PnpManager::bindHardwareId(std::u16string_view id, std::string_view service) {
  mImpl->pnpThread.run([&] { mImpl->ids.bind(id, service); });
}

NTSTATUS PnpManager::loadDriver(std::string_view service) {
  NTSTATUS status = STATUS_SUCCESS;
  mImpl->pnpThread.run([&] { mImpl->ensureLoaded(std::string(service), &status); });
  return status;
}

void PnpManager::unloadDriver(std::string_view service) {
  mImpl->pnpThread.run([&] {
    std::unique_ptr<DriverImage> image;
    {
      std::lock_guard guard(mImpl->lock);
      const bool used = std::ranges::any_of(
          mImpl->nodes, [&service](const auto& node) { return node->driverAdded && node->service == service; });
      const auto found = mImpl->drivers.find(std::string(service));
      if (used || found == mImpl->drivers.end()) {
        machine::fatal("pnp::PnpManager::unloadDriver: " + std::string(service) +
                       (used ? " still drives a device" : " is not loaded"));
      }
      image = std::move(found->second);
      mImpl->drivers.erase(found);
    }
    image->unload();
  });
}

bool PnpManager::isLoaded(std::string_view service) const {
  return driverObject(service) != nullptr;
}

PDRIVER_OBJECT PnpManager::driverObject(std::string_view service) const {
  std::lock_guard guard(mImpl->lock);
  const auto found = mImpl->drivers.find(std::string(service));
  return found != mImpl->drivers.end() ? found->second->driverObject() : nullptr;
}

usb::HubPort& PnpManager::attachPort(usb::UsbPort& port) {
  nt::requireIrqlAtMost(PASSIVE_LEVEL, "pnp::PnpManager::attachPort", __builtin_return_address(0));
  auto hub = std::make_shared<usb::HubPort*>(nullptr);
  Impl& impl = *mImpl;
  auto watch = std::make_unique<PortWatch>(
      [&impl, hub](PDEVICE_OBJECT physicalDevice) {
        impl.pnpThread.post([&impl, hub, physicalDevice] { impl.arrive(physicalDevice, nullptr, *hub); });
      },
      [&impl, hub](PDEVICE_OBJECT physicalDevice) {
        impl.pnpThread.post([&impl, hub, physicalDevice] {
          if (DeviceNode* node = impl.find(physicalDevice)) {
            impl.surpriseRemove(*node);
          } else {
            (*hub)->collectRemoved();  // its stack was removed before the device left
          }
        });
      });
  auto hubPort = std::make_unique<usb::HubPort>(port, watch.get());
  *hub = hubPort.get();
  if (const PDEVICE_OBJECT present = hubPort->physicalDevice()) {
    impl.pnpThread.post([&impl, hub, present] { impl.arrive(present, nullptr, *hub); });
  }
  usb::HubPort& result = *hubPort;
  mImpl->ports.push_back(WatchedPort{std::move(watch), std::move(hubPort)});
  return result;
}

void PnpManager::rebalance(PDEVICE_OBJECT physicalDevice) {
  mImpl->pnpThread.post([this, physicalDevice] {
    if (DeviceNode* node = mImpl->find(physicalDevice)) {
      mImpl->rebalance(*node);
    }
  });
}

void PnpManager::remove(PDEVICE_OBJECT physicalDevice) {
  mImpl->pnpThread.post([this, physicalDevice] {
    if (DeviceNode* node = mImpl->find(physicalDevice)) {
      mImpl->removeOrderly(*node);
    }
  });
}

void PnpManager::sleepAndWake() {
  mImpl->pnpThread.post([this] { mImpl->sleepAndWake(); });
}

void PnpManager::invalidateRelations(PDEVICE_OBJECT physicalDevice, DEVICE_RELATION_TYPE type) {
  mImpl->pnpThread.post([this, physicalDevice, type] {
    DeviceNode* node = mImpl->find(physicalDevice);
    if (node == nullptr || node->state != DeviceState::started) {
      return;
    }
    if (type == BusRelations) {
      mImpl->enumerateChildren(*node);
      return;
    }
    for (const PDEVICE_OBJECT object : mImpl->takeRelations(*node, type)) {
      ObDereferenceObject(object);
    }
  });
}

void PnpManager::waitForIdle() {
  // A power request may queue plug and play work and the reverse: wait until both are idle together.
  do {
    mImpl->pnpThread.waitForIdle();
    mImpl->powerThread.waitForIdle();
  } while (!mImpl->pnpThread.isIdle() || !mImpl->powerThread.isIdle());
}

DeviceState PnpManager::state(PDEVICE_OBJECT physicalDevice) const {
  std::lock_guard guard(mImpl->lock);
  const DeviceNode* node = mImpl->findLocked(physicalDevice);
  return node != nullptr ? node->state : DeviceState::removed;
}

PDEVICE_OBJECT PnpManager::topOf(PDEVICE_OBJECT physicalDevice) const {
  {
    std::lock_guard guard(mImpl->lock);
    const DeviceNode* node = mImpl->findLocked(physicalDevice);
    if (node == nullptr || !node->driverAdded) {
      return nullptr;
    }
  }
  PDEVICE_OBJECT top = IoGetAttachedDeviceReference(physicalDevice);
  ObDereferenceObject(top);
  return top;
}

std::vector<PDEVICE_OBJECT> PnpManager::childrenOf(PDEVICE_OBJECT physicalDevice) const {
  std::lock_guard guard(mImpl->lock);
  std::vector<PDEVICE_OBJECT> children;
  const DeviceNode* parent = mImpl->findLocked(physicalDevice);
  for (const auto& node : mImpl->nodes) {
    if (parent != nullptr && node->parent == parent) {
      children.push_back(node->physicalDevice);
    }
  }
  return children;
}

std::string PnpManager::serviceOf(PDEVICE_OBJECT physicalDevice) const {
  std::lock_guard guard(mImpl->lock);
  const DeviceNode* node = mImpl->findLocked(physicalDevice);
  return node != nullptr ? node->service : std::string();
}

std::uint32_t PnpManager::pnpThreadId() const {
  return mImpl->pnpThread.threadId();
}

NTSTATUS PnpManager::requestDevicePower(PDEVICE_OBJECT physicalDevice, UCHAR minorFunction, DEVICE_POWER_STATE state,
                                        PREQUEST_POWER_COMPLETE done, PVOID context) {
  mImpl->powerThread.post([this, physicalDevice, minorFunction, state, done, context] {
    POWER_STATE power;
    power.DeviceState = state;
    const detail::Answer answer = detail::sendPower(mJournal, physicalDevice, minorFunction, DevicePowerState, power);
    if (done != nullptr) {
      IO_STATUS_BLOCK status{};
      status.Status = answer.status;
      status.Information = answer.information;
      nt::DriverScope scope(nt::attributeCall(reinterpret_cast<const void*>(done)));
      done(physicalDevice, minorFunction, power, context, &status);
    }
  });
  return STATUS_PENDING;
}

}  // namespace pnp

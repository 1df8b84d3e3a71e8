/*
 * Gives callers the public side of the manager. Work that changes devices or drivers goes to the
 * plug and play thread, device power requests go to the power thread, and lookups read the shared
 * tables under the lock. Port events, removal, rebalance and changed relations are posted;
 * loading, unloading and id binding are finished when the call returns. A posted job looks its
 * device up by address when it runs, since the node may have gone in the meantime. One manager
 * exists at a time, reachable through current().
 */
#include "pnp/PnpManager.h"

#include <algorithm>
#include <atomic>
#include <utility>

#include "PnpManagerImpl.h"
#include "machine/Fatal.h"
#include "nt/DeletedDevices.h"
#include "nt/DriverContext.h"
#include "nt/KernelRules.h"
#include "nt/ObjectManager.h"

namespace pnp {
namespace {

std::atomic<PnpManager*> gCurrent{nullptr};

}  // namespace

PnpManager::PnpManager() : mImpl(std::make_unique<Impl>(mJournal)) {
  nt::requireIrqlAtMost(PASSIVE_LEVEL, "pnp::PnpManager", __builtin_return_address(0));
  PnpManager* expected = nullptr;
  // The exchange succeeds only from null, so a second manager is fatal instead of taking over the
  // first one's calls.
  if (!gCurrent.compare_exchange_strong(expected, this)) {
    machine::fatal("pnp::PnpManager: the machine has a plug and play manager already");
  }
  nt::detail::setDeviceFreedListener(Impl::onDeviceFreed, mImpl.get());
}

PnpManager::~PnpManager() {
  // The listener's context is mImpl, so it is cleared before the teardown; objects freed by the
  // removals below would otherwise queue more unload work.
  nt::detail::setDeviceFreedListener(nullptr, nullptr);
  mImpl->pnpThread.run([this] {
    // Removing the roots takes their subtrees along. This comes before ports.clear(), because
    // removeSubtree() hands root devices back to their hub port.
    for (DeviceNode* root : mImpl->childrenOf(nullptr)) {
      mImpl->removeSubtree(*root);
    }
    std::map<std::string, std::unique_ptr<DriverImage>> drivers;
    {
      std::lock_guard guard(mImpl->lock);
      // Drivers left here had no removed device to trigger their unload, or still had deleted
      // device objects. They are unloaded outside the lock, since unload code that reached a
      // lookup would block on it.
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
  // The job writes the local status by reference, so run() must not return before the job is done.
  mImpl->pnpThread.run([&] { mImpl->ensureLoaded(std::string(service), &status); });
  return status;
}

void PnpManager::unloadDriver(std::string_view service) {
  mImpl->pnpThread.run([&] {
    std::unique_ptr<DriverImage> image;
    {
      std::lock_guard guard(mImpl->lock);
      // Only nodes whose AddDevice succeeded count as use; a node merely bound to the service does
      // not stop the unload.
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
  // The callbacks need the HubPort, and the HubPort needs the watch at construction. They share
  // this cell, filled once the port exists and read when a posted job runs.
  auto hub = std::make_shared<usb::HubPort*>(nullptr);
  Impl& impl = *mImpl;
  auto watch = std::make_unique<detail::PortWatch>(
      [&impl, hub](PDEVICE_OBJECT physicalDevice) {
        impl.pnpThread.post([&impl, hub, physicalDevice] { impl.arrive(physicalDevice, nullptr, *hub); });
      },
      [&impl, hub](PDEVICE_OBJECT physicalDevice) {
        impl.pnpThread.post([&impl, hub, physicalDevice] {
          if (DeviceNode* node = impl.find(physicalDevice)) {
            impl.surpriseRemove(*node);
          } else {
            (*hub)->collectRemoved(physicalDevice);  // its stack was removed before the device left
          }
        });
      });
  auto hubPort = std::make_unique<usb::HubPort>(port, watch.get());
  *hub = hubPort.get();
  // A device already present at attach gets its arrival queued here.
  if (const PDEVICE_OBJECT present = hubPort->physicalDevice()) {
    impl.pnpThread.post([&impl, hub, present] { impl.arrive(present, nullptr, *hub); });
  }
  usb::HubPort& result = *hubPort;
  // Members are destroyed in reverse order, so the port goes before the watch it reports to.
  mImpl->ports.push_back(detail::WatchedPort{std::move(watch), std::move(hubPort)});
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
    // Changed bus relations lead to a fresh enumeration; for another type the stack is still
    // asked, and the references that come with the answer are dropped.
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
  // The reference is dropped again, so the caller gets a pointer that does not keep the device
  // alive.
  PDEVICE_OBJECT top = IoGetAttachedDeviceReference(physicalDevice);
  ObDereferenceObject(top);
  return top;
}

std::vector<PDEVICE_OBJECT> PnpManager::childrenOf(PDEVICE_OBJECT physicalDevice) const {
  std::lock_guard guard(mImpl->lock);
  std::vector<PDEVICE_OBJECT> children;
  const DeviceNode* parent = mImpl->findLocked(physicalDevice);
  for (const auto& node : mImpl->nodes) {
    // An unknown device must be ruled out here: its null parent would match every root node.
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

std::vector<std::u16string> PnpManager::hardwareIdsOf(PDEVICE_OBJECT physicalDevice) const {
  std::lock_guard guard(mImpl->lock);
  const DeviceNode* node = mImpl->findLocked(physicalDevice);
  return node != nullptr ? node->hardwareIds : std::vector<std::u16string>();
}

std::uint32_t PnpManager::pnpThreadId() const {
  return mImpl->pnpThread.threadId();
}

NTSTATUS PnpManager::requestDevicePower(PDEVICE_OBJECT physicalDevice, UCHAR minorFunction, DEVICE_POWER_STATE state,
                                        PREQUEST_POWER_COMPLETE done, PVOID context) {
  // Kept off the plug and play thread: that thread blocks on system power requests, and a driver
  // that completes one only after its device power request would otherwise never get there.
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

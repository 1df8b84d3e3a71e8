// Internal: the machine's plug and play manager. It installs drivers, binds hardware ids to services, follows
// hub ports, and builds and tears down device stacks on its own system thread (the plug and play thread), each
// request at PASSIVE_LEVEL in Windows' order:
//   arrival    QUERY_ID (device, hardware, compatible, instance), QUERY_CAPABILITIES; the bound driver is
//              loaded if needed and its AddDevice called; then QUERY_RESOURCE_REQUIREMENTS,
//              FILTER_RESOURCE_REQUIREMENTS, START_DEVICE, QUERY_CAPABILITIES, QUERY_PNP_DEVICE_STATE,
//              QUERY_DEVICE_RELATIONS BusRelations; each child reported gets the same in turn.
//   rebalance  QUERY_STOP_DEVICE, STOP_DEVICE, then the start requests again; a failed query: CANCEL_STOP_DEVICE.
//   remove     QUERY_REMOVE_DEVICE, REMOVE_DEVICE (children first); a failed query: CANCEL_REMOVE_DEVICE.
//   unplug     SURPRISE_REMOVAL, then REMOVE_DEVICE (children first), then the hub deletes the PDO.
//   sleep      QUERY_POWER S3 and SET_POWER S3 (children first), then SET_POWER S0 (parents first); the power
//              policy owner asks for its device power requests with PoRequestPowerIrp.
// A driver is unloaded when the last device it drives is removed and no device object it deleted is still
// referenced (an open file); otherwise when the last such reference goes. Each call below queues its sequence and
// returns; waitForIdle waits until every queued sequence is done (in virtual time too).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "nt/DeviceObject.h"
#include "nt/Power.h"
#include "pnp/PnpJournal.h"
#include "pnp/PowerRequest.h"
#include "pnp/ServiceKey.h"
#include "usb/HubPort.h"

namespace pnp {

enum class DeviceState { added, started, stopped, surpriseRemoved, removed, failed };

class PnpManager {
 public:
  // At PASSIVE_LEVEL. Starts the plug and play and power threads; the machine has one manager at a time.
  PnpManager();
  // Removes every device stack left (REMOVE_DEVICE, children first), unloads the drivers, deletes the hub
  // ports it follows and ends its threads.
  ~PnpManager();
  PnpManager(const PnpManager&) = delete;
  PnpManager& operator=(const PnpManager&) = delete;

  // The running manager; null when there is none.
  static PnpManager* current();

  // Setup: the service key, and ids that select the service.
  void installDriver(std::string_view service, std::string_view imagePath, ULONG startType = SERVICE_DEMAND_START);
  void bindHardwareId(std::u16string_view id, std::string_view service);

  // Loads the service's driver on the plug and play thread (a driver already loaded stays); its DriverEntry
  // status, or STATUS_OBJECT_NAME_NOT_FOUND when the image does not load.
  NTSTATUS loadDriver(std::string_view service);
  // Unloads a loaded driver that drives no device now (fatal otherwise), on the plug and play thread; a driver
  // that left work behind is a bug check naming it.
  void unloadDriver(std::string_view service);
  bool isLoaded(std::string_view service) const;
  // The loaded driver's object; null when it is not loaded.
  PDRIVER_OBJECT driverObject(std::string_view service) const;

  // Follows a port of a host controller: a device plugged into it arrives here, an unplugged one is surprise
  // removed. The manager owns the hub port.
  usb::HubPort& attachPort(usb::UsbPort& port);

  // Sequences for a device known to the manager (its PDO).
  void rebalance(PDEVICE_OBJECT physicalDevice);
  void remove(PDEVICE_OBJECT physicalDevice);
  void sleepAndWake();  // every started device: S0 -> S3 -> S0
  void invalidateRelations(PDEVICE_OBJECT physicalDevice, DEVICE_RELATION_TYPE type);

  // Waits until every queued sequence is done. At PASSIVE_LEVEL, never on the plug and play thread.
  void waitForIdle();

  // What the manager knows of a device; DeviceState::removed also for a PDO it never saw.
  DeviceState state(PDEVICE_OBJECT physicalDevice) const;
  // The top of the device's stack (its function device for a started device); null when it has none.
  PDEVICE_OBJECT topOf(PDEVICE_OBJECT physicalDevice) const;
  // The children the device's BusRelations reported and that are not removed, in their reported order.
  std::vector<PDEVICE_OBJECT> childrenOf(PDEVICE_OBJECT physicalDevice) const;
  // The service driving the device; empty when none is bound.
  std::string serviceOf(PDEVICE_OBJECT physicalDevice) const;
  // The hardware ids the device answered at its arrival; empty for a device the manager does not know.
  std::vector<std::u16string> hardwareIdsOf(PDEVICE_OBJECT physicalDevice) const;

  PnpJournal& journal() { return mJournal; }
  // The plug and play thread's id: every request of a sequence is sent from it.
  std::uint32_t pnpThreadId() const;

  // The power thread's side of PoRequestPowerIrp.
  NTSTATUS requestDevicePower(PDEVICE_OBJECT physicalDevice, UCHAR minorFunction, DEVICE_POWER_STATE state,
                              PREQUEST_POWER_COMPLETE done, PVOID context);

 private:
  struct Impl;
  std::unique_ptr<Impl> mImpl;
  PnpJournal mJournal;
};

}  // namespace pnp

// The hub's side of one port: a physical device object (PDO) for each device that arrives on the port, the
// lower device of the function driver's stack. It answers IRP_MJ_INTERNAL_DEVICE_CONTROL (SUBMIT_URB,
// GET_PORT_STATUS, RESET_PORT, CYCLE_PORT), plug and play requests with IRP_MN_QUERY_INTERFACE for the
// USBDI bus interface, and power requests.
//
// A URB's own status stays in its header; the IRP completes with irpStatusOf it. A pending transfer IRP can
// be cancelled (IoCancelIrp): its URB ends with USBD_STATUS_CANCELED and the IRP with STATUS_CANCELLED. A
// PDO whose device has left answers URBs with USBD_STATUS_DEVICE_GONE and STATUS_DEVICE_NOT_CONNECTED.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "nt/DeviceObject.h"
#include "usb/UsbPort.h"

namespace usb {

namespace detail {
class HubPdo;
}

// Told of the hub port's device objects, at PASSIVE_LEVEL in the thread that plugged, unplugged or cycled (for
// a cycle: the removal inside the CYCLE_PORT request), or in the port's return thread (a device that dropped off
// the bus leaves there; after a cycle or such a drop it arrives again there, after its delay). A plug and play
// manager builds and removes the device stacks.
class HubListener {
 public:
  virtual ~HubListener() = default;
  virtual void onArrival(PDEVICE_OBJECT physicalDevice) = 0;
  // The device of that PDO left; the PDO stays until HubPort::collectRemoved of it or the hub port's end.
  virtual void onRemoval(PDEVICE_OBJECT physicalDevice) = 0;
};

class HubPort : private PortListener {
 public:
  // At PASSIVE_LEVEL. Follows port; a device already on it gets its PDO at once, without arrival notice.
  explicit HubPort(UsbPort& port, HubListener* listener = nullptr);
  // Deletes every PDO; none may still have a device attached (the I/O manager checks).
  ~HubPort() override;
  HubPort(const HubPort&) = delete;
  HubPort& operator=(const HubPort&) = delete;

  // The PDO of the device on the port now; null when the port is empty.
  PDEVICE_OBJECT physicalDevice() const;
  // Bus interface references handed out by QUERY_INTERFACE and not yet given back, over all PDOs.
  LONG interfaceReferences() const;
  // At PASSIVE_LEVEL, once the device stack of a removed device is gone (a plug and play manager calls it after
  // its IRP_MN_REMOVE_DEVICE, or when the device left without one): deletes that PDO if its device left and
  // nothing is attached to it. Other PDOs stay: their arrival or departure may still be on its way.
  void collectRemoved(PDEVICE_OBJECT physicalDevice);

 private:
  void onArrival(UsbPort& port, const std::shared_ptr<UsbDevice>& device) override;
  void onRemoval(UsbPort& port, const std::shared_ptr<UsbDevice>& device) override;
  PDEVICE_OBJECT create(const std::shared_ptr<UsbDevice>& device);
  static void destroy(PDEVICE_OBJECT physicalDevice);

  UsbPort& mPort;
  HubListener* const mListener;
  mutable std::mutex mLock;
  std::vector<PDEVICE_OBJECT> mDevices;  // the current one last
  ULONG mArrivals = 0;
};

}  // namespace usb

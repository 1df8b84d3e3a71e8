// The port class's side of an adapter's device: the device below it, the adapter's StartDevice, and the subdevices
// and physical connections registered on it. Every adapter device is listed in one table, which is how the port
// class tells its own devices from others and how the services find filters.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "ks/PortClass.h"

namespace ks {

class AdapterDevice {
 public:
  AdapterDevice(PDEVICE_OBJECT device, PDEVICE_OBJECT lower, PDEVICE_OBJECT physical, PCPFNSTARTDEVICE startDevice,
                ULONG maxObjects);

  // The port class's record of device, or null when the port class did not make it.
  static AdapterDevice* find(PDEVICE_OBJECT device);
  static void add(AdapterDevice* adapter);
  // Takes the record out of the table; the caller deletes it.
  static void remove(AdapterDevice* adapter);

  PDEVICE_OBJECT device() const { return mDevice; }
  PDEVICE_OBJECT lower() const { return mLower; }
  PDEVICE_OBJECT physical() const { return mPhysical; }
  PCPFNSTARTDEVICE startDevice() const { return mStartDevice; }

  // At PASSIVE_LEVEL: the subdevice with its device interfaces (FilterInterfaces.h).
  NTSTATUS registerSubdevice(const std::u16string& name, PUNKNOWN unknown);
  NTSTATUS registerConnection(PUNKNOWN from, ULONG fromPin, PUNKNOWN to, ULONG toPin);
  // At PASSIVE_LEVEL: disables the subdevices' interfaces and drops every subdevice's reference, newest first.
  void releaseSubdevices();

  static std::mutex& tableLock();
  static std::vector<AdapterDevice*>& table();

  struct Subdevice {
    std::u16string name;
    PUNKNOWN port;                           // referenced
    PUNKNOWN identity;                       // the port's IUnknown, to match connections
    std::vector<std::u16string> interfaces;  // enabled paths
  };
  struct Connection {
    std::u16string from;
    ULONG fromPin;
    std::u16string to;
    ULONG toPin;
  };
  // Read under tableLock().
  const std::vector<Subdevice>& subdevices() const { return mSubdevices; }
  const std::vector<Connection>& connections() const { return mConnections; }

 private:
  const Subdevice* subdeviceOf(PUNKNOWN unknown) const;
  NTSTATUS addSubdevice(const std::u16string& name, PUNKNOWN unknown);

  PDEVICE_OBJECT mDevice;
  PDEVICE_OBJECT mLower;
  PDEVICE_OBJECT mPhysical;  // where the filters' interfaces are registered
  PCPFNSTARTDEVICE mStartDevice;
  ULONG mMaxObjects;
  std::vector<Subdevice> mSubdevices;
  std::vector<Connection> mConnections;
};

}  // namespace ks

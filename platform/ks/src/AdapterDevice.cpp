/*
 * Keeps one table of adapter devices, each with its subdevices and the physical connections
 * between them, and copies it out for the services. A single mutex guards the table and every
 * adapter's lists. Registering stores a subdevice under the lock, enables its interfaces with the
 * lock free, then locks again to record the paths. Connections are matched against stored
 * subdevices, so both ends have to be registered first. Removal empties the lists under the lock
 * and takes the ports apart after it.
 */
#include "AdapterDevice.h"

#include <algorithm>

#include "FilterInterfaces.h"
#include "ks/FilterDirectory.h"
#include "ks/FilterPort.h"

namespace ks {
namespace {

// The object's IUnknown, the same pointer for every interface of one object; not referenced.
PUNKNOWN identityOf(PUNKNOWN unknown) {
  void* identity = nullptr;
  if (unknown == nullptr || unknown->QueryInterface(IID_IUnknown, &identity) < 0 || identity == nullptr) {
    return nullptr;
  }
  // QueryInterface added a reference that is given back at once, so the pointer stays good only
  // while someone else holds the object.
  static_cast<PUNKNOWN>(identity)->Release();
  return static_cast<PUNKNOWN>(identity);
}

}  // namespace

AdapterDevice::AdapterDevice(PDEVICE_OBJECT device, PDEVICE_OBJECT lower, PDEVICE_OBJECT physical,
                             PCPFNSTARTDEVICE startDevice, ULONG maxObjects)
    : mDevice(device), mLower(lower), mPhysical(physical), mStartDevice(startDevice), mMaxObjects(maxObjects) {}

// Built on first use and not recursive: a method that takes this lock must not be called by one
// already holding it.
std::mutex& AdapterDevice::tableLock() {
  static std::mutex lock;
  return lock;
}

std::vector<AdapterDevice*>& AdapterDevice::table() {
  static std::vector<AdapterDevice*> adapters;
  return adapters;
}

AdapterDevice* AdapterDevice::find(PDEVICE_OBJECT device) {
  std::lock_guard guard(tableLock());
  for (AdapterDevice* adapter : table()) {
    if (adapter->mDevice == device) {
      return adapter;
    }
  }
  return nullptr;
}

void AdapterDevice::add(AdapterDevice* adapter) {
  std::lock_guard guard(tableLock());
  table().push_back(adapter);
}

void AdapterDevice::remove(AdapterDevice* adapter) {
  std::lock_guard guard(tableLock());
  std::erase(table(), adapter);
}

// Takes no lock itself. The caller holds tableLock() for as long as it uses the result, which
// points into mSubdevices.
const AdapterDevice::Subdevice* AdapterDevice::subdeviceOf(PUNKNOWN unknown) const {
  const PUNKNOWN identity = identityOf(unknown);
  for (const Subdevice& subdevice : mSubdevices) {
    if (identity != nullptr && subdevice.identity == identity) {
      return &subdevice;
    }
  }
  return nullptr;
}

NTSTATUS AdapterDevice::addSubdevice(const std::u16string& name, PUNKNOWN unknown) {
  const PUNKNOWN identity = identityOf(unknown);
  if (name.empty() || identity == nullptr) {
    return STATUS_INVALID_PARAMETER;
  }
  std::lock_guard guard(tableLock());
  // Tested before the name, so a full device answers STATUS_INSUFFICIENT_RESOURCES even for a name
  // it already has. With mMaxObjects 2 the third registration fails here.
  if (mSubdevices.size() >= mMaxObjects) {
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  const bool taken = std::any_of(mSubdevices.begin(), mSubdevices.end(),
                                 [&](const Subdevice& subdevice) { return subdevice.name == name; });
  if (taken) {
    return STATUS_INVALID_PARAMETER;
  }
  unknown->AddRef();
  mSubdevices.push_back(Subdevice{name, unknown, identity, {}});
  return STATUS_SUCCESS;
}

NTSTATUS AdapterDevice::registerSubdevice(const std::u16string& name, PUNKNOWN unknown) {
  const NTSTATUS status = addSubdevice(name, unknown);
  if (!NT_SUCCESS(status)) {
    return status;
  }
  // The subdevice is already listed at this point, with no paths yet, and services can find it.
  std::vector<std::u16string> interfaces = enableFilterInterfaces(mPhysical, name, unknown);
  std::lock_guard guard(tableLock());
  for (Subdevice& subdevice : mSubdevices) {
    // Looked up again by name because the list may have changed while the lock was free; names are
    // unique within a device.
    if (subdevice.name == name) {
      subdevice.interfaces.swap(interfaces);
    }
  }
  return STATUS_SUCCESS;
}

NTSTATUS AdapterDevice::registerConnection(PUNKNOWN from, ULONG fromPin, PUNKNOWN to, ULONG toPin) {
  std::lock_guard guard(tableLock());
  const Subdevice* source = subdeviceOf(from);
  const Subdevice* sink = subdeviceOf(to);
  if (source == nullptr || sink == nullptr) {
    return STATUS_INVALID_PARAMETER;
  }
  // Copies the names, since pointers into mSubdevices would not survive its growth.
  mConnections.push_back(Connection{source->name, fromPin, sink->name, toPin});
  return STATUS_SUCCESS;
}

void AdapterDevice::releaseSubdevices() {
  std::vector<Subdevice> released;
  {
    std::lock_guard guard(tableLock());
    // Once swapped out, the subdevices can no longer be found, and the calls into the ports below
    // run without the lock. A second call finds an empty list.
    released.swap(mSubdevices);
    mConnections.clear();
  }
  std::for_each(released.rbegin(), released.rend(), [](const Subdevice& subdevice) {
    disableFilterInterfaces(subdevice.interfaces);
    void* view = nullptr;
    if (subdevice.port->QueryInterface(IID_KsFilterPort, &view) >= 0 && view != nullptr) {
      // Must come before the last Release: a miniport or adapter object holding the port in turn
      // would otherwise keep it alive.
      static_cast<IFilterPort*>(view)->disconnect();
      static_cast<IFilterPort*>(view)->Release();
    }
    // Gives back the reference addSubdevice took; the Release above only matched QueryInterface.
    subdevice.port->Release();
  });
}

std::vector<FilterEntry> registeredFilters() {
  std::vector<FilterEntry> entries;
  std::lock_guard guard(AdapterDevice::tableLock());
  for (const AdapterDevice* adapter : AdapterDevice::table()) {
    for (const AdapterDevice::Subdevice& subdevice : adapter->subdevices()) {
      // Referenced while the lock still keeps releaseSubdevices from taking the entry, so the port
      // outlives the device's removal until releaseFilters.
      subdevice.port->AddRef();
      entries.push_back(FilterEntry{adapter->device(), subdevice.name, subdevice.port});
    }
  }
  return entries;
}

void releaseFilters(std::vector<FilterEntry>& entries) {
  for (FilterEntry& entry : entries) {
    if (entry.port != nullptr) {
      entry.port->Release();
      entry.port = nullptr;
    }
  }
  entries.clear();
}

std::vector<PhysicalConnectionEntry> physicalConnections() {
  std::vector<PhysicalConnectionEntry> entries;
  std::lock_guard guard(AdapterDevice::tableLock());
  for (const AdapterDevice* adapter : AdapterDevice::table()) {
    for (const AdapterDevice::Connection& connection : adapter->connections()) {
      entries.push_back(PhysicalConnectionEntry{adapter->device(), connection.from, connection.fromPin, connection.to,
                                                connection.toPin});
    }
  }
  return entries;
}

}  // namespace ks

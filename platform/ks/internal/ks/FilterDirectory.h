// What the port class knows of the adapters' filters, for the system's services: each registered subdevice with its
// port, and the physical connections between them. Entries hand out referenced ports (release them), so a filter
// stays usable while a service holds it even if its device goes.
#pragma once

#include <string>
#include <vector>

#include "com/Unknown.h"
#include "nt/DeviceObject.h"

namespace ks {

struct FilterEntry {
  PDEVICE_OBJECT device = nullptr;  // the adapter's device; compare only, it may be gone
  std::u16string name;
  IUnknown* port = nullptr;  // referenced for the holder
};

struct PhysicalConnectionEntry {
  PDEVICE_OBJECT device = nullptr;
  std::u16string fromFilter;
  ULONG fromPin = 0;
  std::u16string toFilter;
  ULONG toPin = 0;
};

// The registered filters of every adapter device, in the order they were registered.
std::vector<FilterEntry> registeredFilters();
// Releases the ports of entries.
void releaseFilters(std::vector<FilterEntry>& entries);
std::vector<PhysicalConnectionEntry> physicalConnections();

}  // namespace ks

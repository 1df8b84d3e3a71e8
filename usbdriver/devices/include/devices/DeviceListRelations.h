// Compile-time measures of the family lists: sizes, vendor make-up, overlap and containment. The rules
// of the lists are checked with them in DeviceTableChecks.cpp.
#pragma once

#include <cstddef>

#include "devices/DeviceLists.h"
#include "devices/Vendor.h"

namespace DeviceListRelations {

constexpr bool contains(DeviceList list, const ListMember& member) {
  for (const ListMember& each : list) {
    if (each == member) {
      return true;
    }
  }
  return false;
}

// True when the entry at index repeats an earlier one.
constexpr bool repeatsEarlier(DeviceList list, std::size_t index) {
  return contains(list.first(index), list[index]);
}

constexpr std::size_t distinctCount(DeviceList list) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < list.size(); ++i) {
    count += repeatsEarlier(list, i) ? 0 : 1;
  }
  return count;
}

// Distinct members of a that b holds too.
constexpr std::size_t overlap(DeviceList a, DeviceList b) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    count += !repeatsEarlier(a, i) && contains(b, a[i]) ? 1 : 0;
  }
  return count;
}

constexpr bool isSubset(DeviceList part, DeviceList whole) {
  return overlap(part, whole) == distinctCount(part);
}

constexpr bool areDisjoint(DeviceList a, DeviceList b) {
  return overlap(a, b) == 0;
}

// Distinct members per named vendor, and the distinct members and vendors of all further firms.
struct VendorMakeup {
  std::size_t varnel = 0;
  std::size_t tolva = 0;
  std::size_t pikard = 0;
  std::size_t solberg = 0;
  std::size_t vostrel = 0;
  std::size_t wellmark = 0;
  std::size_t otherDevices = 0;
  std::size_t otherVendors = 0;

  friend constexpr bool operator==(const VendorMakeup&, const VendorMakeup&) = default;
};

constexpr VendorMakeup makeupOf(DeviceList list) {
  VendorMakeup makeup;
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (repeatsEarlier(list, i)) {
      continue;
    }
    const Vendor vendor = entryOf(list[i].device).vendor;
    switch (vendor) {
      case Vendor::Varnel:
        ++makeup.varnel;
        break;
      case Vendor::Tolva:
        ++makeup.tolva;
        break;
      case Vendor::Pikard:
        ++makeup.pikard;
        break;
      case Vendor::Solberg:
        ++makeup.solberg;
        break;
      case Vendor::Vostrel:
        ++makeup.vostrel;
        break;
      case Vendor::Wellmark:
        ++makeup.wellmark;
        break;
      default: {
        ++makeup.otherDevices;
        bool seen = false;
        for (std::size_t j = 0; j < i; ++j) {
          seen = seen || entryOf(list[j].device).vendor == vendor;
        }
        makeup.otherVendors += seen ? 0 : 1;
        break;
      }
    }
  }
  return makeup;
}

// Entries that name a release.
constexpr std::size_t gatedCount(DeviceList list) {
  std::size_t count = 0;
  for (const ListMember& member : list) {
    count += member.bcdDevice != kAnyRelease ? 1 : 0;
  }
  return count;
}

}  // namespace DeviceListRelations

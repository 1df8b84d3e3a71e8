/*
 * Numbers the drivers and tells on behalf of which one a thread is running. Registration stores a
 * driver's name and the address ranges of its image in a shared registry under one lock.
 * DriverScope sets the thread's current driver while a routine runs and restores the previous one
 * afterwards, so scopes can nest. attributeCall() trusts that scope first and otherwise looks up
 * the caller's address in the stored ranges.
 */
#include "nt/DriverContext.h"

#include <link.h>

#include <mutex>
#include <vector>

#include "DriverRecords.h"
#include "LiveObjects.h"
#include "ThreadState.h"
#include "UserPageRule.h"
#include "nt/BugCheck.h"
#include "nt/RuleBugCheck.h"

namespace nt {
namespace {

// Half-open: end is the first address past the segment.
struct AddressRange {
  ULONG_PTR start;
  ULONG_PTR end;
};

struct DriverRecord {
  std::string name;
  // Empty for a driver registered without an image address and after unloading; attributeCall()
  // then finds no match for it.
  std::vector<AddressRange> image;
  bool unloaded = false;
};

struct Registry {
  std::mutex lock;
  std::vector<DriverRecord> drivers;  // DriverId n is drivers[n - 1]
};

Registry& registry() {
  // Never deleted, so calls made while static objects are being destroyed still find it.
  static Registry* shared = new Registry;
  return *shared;
}

struct ImageSearch {
  ULONG_PTR address;
  std::vector<AddressRange> segments;
};

// The loaded segments of the object (program or shared library) that holds the address.
std::vector<AddressRange> imageSegments(const void* address) {
  ImageSearch search{reinterpret_cast<ULONG_PTR>(address), {}};
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* data) -> int {
        auto* search = static_cast<ImageSearch*>(data);
        std::vector<AddressRange> segments;
        bool holds = false;
        for (int i = 0; i < info->dlpi_phnum; ++i) {
          const ElfW(Phdr)& header = info->dlpi_phdr[i];
          if (header.p_type != PT_LOAD) {
            continue;
          }
          // Header addresses are relative to the load base. With base 0x10000, p_vaddr 0x200 and
          // p_memsz 0x100, the range is [0x10200, 0x10300). The size in memory also covers
          // zero-filled data that the file does not hold.
          const ULONG_PTR start = info->dlpi_addr + header.p_vaddr;
          const ULONG_PTR end = start + header.p_memsz;
          segments.push_back({start, end});
          holds = holds || (search->address >= start && search->address < end);
        }
        // Zero makes dl_iterate_phdr go on to the next object; the 1 below ends the search with
        // this object's segments.
        if (!holds) {
          return 0;
        }
        search->segments = std::move(segments);
        return 1;
      },
      &search);
  return search.segments;
}

}  // namespace

DriverId registerDriver(std::string_view name, const void* imageAddress) {
  DriverRecord record{std::string(name),
                      imageAddress != nullptr ? imageSegments(imageAddress) : std::vector<AddressRange>{}};
  Registry& shared = registry();
  std::lock_guard guard(shared.lock);
  shared.drivers.push_back(std::move(record));
  // The size after the insertion is the id, so the first driver is 1 and 0 is left for the kernel.
  return static_cast<DriverId>(shared.drivers.size());
}

void unregisterDriver(DriverId driver) {
  Registry& shared = registry();
  std::lock_guard guard(shared.lock);
  const auto index = static_cast<size_t>(driver);
  // Ids start at 1, so the kernel's 0 and numbers never handed out are ignored.
  if (index >= 1 && index <= shared.drivers.size()) {
    // The ranges go, so that code loaded later at the same addresses is not taken for this driver.
    // The record stays, because removing it would shift the ids of later drivers and lose the name
    // for reports.
    shared.drivers[index - 1].image.clear();
    shared.drivers[index - 1].unloaded = true;
  }
}

bool isUnloaded(DriverId driver) {
  Registry& shared = registry();
  std::lock_guard guard(shared.lock);
  const auto index = static_cast<size_t>(driver);
  return index >= 1 && index <= shared.drivers.size() && shared.drivers[index - 1].unloaded;
}

std::string driverName(DriverId driver) {
  if (driver == DriverId::kernel) {
    return "kernel";
  }
  Registry& shared = registry();
  std::lock_guard guard(shared.lock);
  const auto index = static_cast<size_t>(driver);
  // Zero cannot reach this point, since the kernel was answered above; an unknown id gets a
  // made-up name.
  if (index > shared.drivers.size()) {
    return "driver " + std::to_string(index);
  }
  return shared.drivers[index - 1].name;
}

namespace detail {

DriverId lastDriver() {
  Registry& shared = registry();
  std::lock_guard guard(shared.lock);
  return static_cast<DriverId>(shared.drivers.size());
}

void forgetDrivers() {
  Registry& shared = registry();
  std::lock_guard guard(shared.lock);
  shared.drivers.clear();
}

}  // namespace detail

DriverId currentDriver() {
  return detail::threadState().driver;
}

DriverId attributeCall(const void* caller) {
  const DriverId context = detail::threadState().driver;
  // A driver already in scope wins over the address, even when the call came through code outside
  // its image.
  if (context != DriverId::kernel || caller == nullptr) {
    return context;
  }
  const auto address = reinterpret_cast<ULONG_PTR>(caller);
  Registry& shared = registry();
  std::lock_guard guard(shared.lock);
  for (size_t i = 0; i < shared.drivers.size(); ++i) {
    for (const AddressRange& range : shared.drivers[i].image) {
      if (address >= range.start && address < range.end) {
        return static_cast<DriverId>(i + 1);
      }
    }
  }
  return DriverId::kernel;
}

DriverScope::DriverScope(DriverId driver) : mPrevious(detail::threadState().driver) {
  // Checked before the thread's driver changes. isUnloaded() and driverName() each take the
  // registry lock, so it must not be held here.
  if (driver != DriverId::kernel && isUnloaded(driver)) {
    bugCheck(DRIVER_UNLOADED_WITHOUT_CANCELLING_PENDING_OPERATIONS,
             "a routine of driver " + driverName(driver) + " runs after the driver was unloaded", "nt::DriverScope",
             __builtin_return_address(0), static_cast<ULONG_PTR>(driver));
  }
  detail::threadState().driver = driver;
  if (driver != DriverId::kernel) {
    detail::enterKernelCode();
  }
}

DriverScope::~DriverScope() {
  // The routine the scope ran has returned: the objects it left on the stack are gone.
  detail::forgetObjectsBelowFrame(__builtin_frame_address(0));
  detail::threadState().driver = mPrevious;
}

}  // namespace nt

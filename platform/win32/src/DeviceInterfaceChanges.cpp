/*
 * Fans device interface changes out from the nt layer's single observer to a list of listeners.
 * Adding a listener installs report as that observer; report then turns each change into its Win32
 * form and calls the listeners in the order they were added. One lock covers the list, the ids and
 * the calls.
 */
#include "win32/DeviceInterfaceChanges.h"

#include <mutex>
#include <utility>
#include <vector>

#include "DevicePaths.h"
#include "nt/DeviceInterfaceObserver.h"
#include "win32/MachineLock.h"

namespace win32 {
namespace {

struct Listeners {
  MachineLock lock;  // held while a report runs, so that removal waits for it
  std::uint64_t nextId = 1;
  std::vector<std::pair<std::uint64_t, DeviceInterfaceListener>> entries;
};

Listeners& listeners() {
  // Never destroyed, so a change reported while the process exits still finds the list and its
  // lock.
  static auto* const shared = new Listeners;
  return *shared;
}

void report(const GUID& interfaceClass, std::u16string_view path, bool enabled) {
  const DeviceInterfaceChange change{enabled ? DeviceInterfaceEvent::arrival : DeviceInterfaceEvent::removal,
                                     interfaceClass, devicePathOf(path)};
  Listeners& all = listeners();
  std::lock_guard guard(all.lock);
  // The loop walks the live vector, so the entries must not change until it ends; the lock keeps
  // other threads from doing so.
  for (const auto& [id, listener] : all.entries) {
    listener(change);
  }
}

}  // namespace

std::uint64_t addDeviceInterfaceListener(DeviceInterfaceListener listener) {
  Listeners& all = listeners();
  std::lock_guard guard(all.lock);
  nt::setDeviceInterfaceObserver(report);
  // Ids start at 1 and are not reused, so a stale id cannot remove a later listener.
  const std::uint64_t id = all.nextId++;
  all.entries.emplace_back(id, std::move(listener));
  return id;
}

void removeDeviceInterfaceListener(std::uint64_t id) {
  Listeners& all = listeners();
  std::lock_guard guard(all.lock);
  // An unknown id matches nothing and is ignored.
  std::erase_if(all.entries, [id](const auto& entry) { return entry.first == id; });
}

}  // namespace win32

// The broadcasts of WM_DEVICECHANGE (win32/DeviceChange.h). The interface listener runs on the plug and play
// thread, which must not wait for windows: each change gets a broadcasting thread of its own that first waits for
// the one before it.
#include "DeviceChangeBroadcast.h"

#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "DevNodes.h"
#include "machine/Process.h"
#include "machine/Thread.h"
#include "machine/Wait.h"
#include "win32/DeviceChange.h"
#include "win32/DeviceInterfaceChanges.h"
#include "win32/Messages.h"
#include "win32/WindowingTestHooks.h"

namespace win32 {
namespace {

constexpr std::uint32_t kAnswerMilliseconds = 30'000;

struct Broadcasts {
  std::mutex lock;
  std::shared_ptr<machine::Thread> last;
};

Broadcasts& broadcasts() {
  static auto* const shared = new Broadcasts;
  return *shared;
}

// "\\?\usb#..." back to the kernel's "\??\usb#...", which names the same device node.
DWORD devNodeOfPath(const std::string& devicePath) {
  std::u16string path(devicePath.begin(), devicePath.end());
  if (path.size() >= 4 && path.compare(0, 4, u"\\\\?\\") == 0) {
    path.replace(0, 4, u"\\??\\");
  }
  return devNodeOfInterface(path);
}

void sendToAll(const std::vector<HWND>& windows, WPARAM event, const DEV_BROADCAST_DEVNODE_INTERFACE* record) {
  for (HWND window : windows) {
    sendMessageWithin(window, WM_DEVICECHANGE, event, reinterpret_cast<LPARAM>(record), kAnswerMilliseconds, nullptr);
  }
}

void broadcast(const DeviceInterfaceChange& change) {
  const std::vector<HWND> windows = topLevelWindows();
  if (windows.empty()) {
    return;
  }
  auto record = std::make_shared<DEV_BROADCAST_DEVNODE_INTERFACE>();
  record->dbcc_size = sizeof(DEV_BROADCAST_DEVNODE_INTERFACE);
  record->dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
  record->dbcc_devnode = devNodeOfPath(change.devicePath);
  record->dbcc_classguid = change.interfaceClass;
  std::strncpy(record->dbcc_name, change.devicePath.c_str(), sizeof(record->dbcc_name) - 1);
  const bool arrival = change.event == DeviceInterfaceEvent::arrival;

  Broadcasts& all = broadcasts();
  std::lock_guard held(all.lock);
  std::shared_ptr<machine::Thread> previous = std::move(all.last);
  all.last = machine::Thread::start(machine::Process::defaultProcess(), [previous, windows, record, arrival]() mutable {
    if (previous) {
      machine::wait(*previous, machine::kNoDeadline);
      previous.reset();
    }
    if (arrival) {
      sendToAll(windows, DBT_DEVNODES_CHANGED, nullptr);
      sendToAll(windows, DBT_DEVICEARRIVAL, record.get());
    } else {
      sendToAll(windows, DBT_DEVICEREMOVECOMPLETE, record.get());
      sendToAll(windows, DBT_DEVNODES_CHANGED, nullptr);
    }
    return std::uint32_t{0};
  });
}

}  // namespace

void startDeviceChangeBroadcasts() {
  static std::once_flag subscribed;
  std::call_once(subscribed, [] { addDeviceInterfaceListener(broadcast); });
}

}  // namespace win32

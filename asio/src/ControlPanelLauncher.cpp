/*
 * Makes sure that the user sees one control panel: an existing one is handed the host window by
 * message, otherwise a new process is started. The process id links the two paths:
 * StartedPanelRecord stores it while runProcess works, and startedPanelWindow compares it with the
 * owner of each window of the panel's name. A second call made during the wait can therefore find
 * the panel and return at once.
 */
#include "ControlPanelLauncher.h"

#include <atomic>
#include <cinttypes>
#include <cstdio>

#include "ControlPanelPath.h"
#include "ProcessRunner.h"
#include "devices/Vendor.h"
#include "vncore/Trace.h"
#include "win32/Errors.h"
#include "win32/Handles.h"
#include "win32/Synchronization.h"
#include "win32/UserWindows.h"

namespace {

// The process id of the panel this process started and waits for; 0 while there is none. The id stays valid as
// long as the wait holds the process handle.
std::atomic<DWORD> gStartedPanel{0};

class StartedPanelRecord final : public StartedProcessWatcher {
 public:
  void onStarted(DWORD processId) override { gStartedPanel.store(processId); }
  void onEnded(DWORD processId) override {
    DWORD expected = processId;
    // Clears the id only if it is still that of the process that ended, so the record of a panel
    // started in the meantime survives.
    gStartedPanel.compare_exchange_strong(expected, 0);
  }
};

// The window named "Tarvik" of the panel this process started; null when it runs no such window.
HWND startedPanelWindow() {
  const DWORD panel = gStartedPanel.load();
  for (HWND window = FindWindowExA(nullptr, nullptr, nullptr, kPanelName); window != nullptr;
       window = FindWindowExA(nullptr, window, nullptr, kPanelName)) {
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    // Owner stays 0 when the window vanishes before it is queried. Without the test for 0, such a
    // window would match while no panel is recorded.
    if (panel != 0 && owner == panel) {
      return window;
    }
    Core::debugPrint("WARNING isControlPanelRunning: window %s of process %u is not the started panel\n", kPanelName,
                     static_cast<unsigned>(owner));
  }
  return nullptr;
}

}  // namespace

bool passesDeviceIdToPanel(uint16_t idVendor) {
  return idVendor == vendorId(Vendor::Vostrel);
}

bool isControlPanelRunning(HANDLE* mutex, HWND hostWindow) {
  HANDLE created = CreateMutexA(nullptr, FALSE, kPanelName);
  // CreateMutexA returns a valid handle even when the name exists already; only the last error
  // tells the cases apart, so it must be read before any other call.
  if (created != nullptr && GetLastError() == ERROR_ALREADY_EXISTS) {
    const HWND panel = startedPanelWindow();
    if (panel != nullptr && PostMessageA(panel, kPanelMessage, 1, reinterpret_cast<LPARAM>(hostWindow))) {
      CloseHandle(created);
      return true;
    }
  }
  if (mutex != nullptr) {
    *mutex = created;
  } else if (created != nullptr) {
    CloseHandle(created);
  }
  return false;
}

bool panelCommandLine(const char* path, HWND hostWindow, uint64_t deviceId, TextBuffer& commandLine) {
  if (!commandLine.append("\"") || !commandLine.append(path) || !commandLine.append("\"")) {
    return false;
  }
  // The longest argument is 19 characters, a space, a slash, a letter and 16 digits, so 40 bytes
  // are enough for either.
  char argument[40];
  if (hostWindow != nullptr) {
    // The window as a pointer of this build prints: 8 or 16 upper-case digits.
    std::snprintf(argument, sizeof(argument), " /w%0*" PRIXPTR, static_cast<int>(2 * sizeof(void*)),
                  reinterpret_cast<uintptr_t>(hostWindow));
    if (!commandLine.append(argument)) {
      return false;
    }
  }
  if (deviceId != 0) {
    std::snprintf(argument, sizeof(argument), " /i%016" PRIX64, deviceId);
    if (!commandLine.append(argument)) {
      return false;
    }
  }
  return true;
}

bool launchControlPanel(HWND hostWindow, uint64_t deviceId, HMODULE module) {
  if (isControlPanelRunning(nullptr, hostWindow)) {
    return true;
  }
  TextBuffer commandLine(0);
  {
    // The path is owned by this block and freed at its end, before the wait for the panel, which
    // may be long.
    const std::unique_ptr<char[]> path = controlPanelPath(module);
    if (!path) {
      Core::debugPrint("ERROR launchControlPanel: no path for %s\n", kPanelProgram);
      return false;
    }
    if (!panelCommandLine(path.get(), hostWindow, deviceId, commandLine)) {
      return false;
    }
  }
  StartedPanelRecord record;
  return runProcess(nullptr, commandLine.data(), true, true, &record);
}

/*
 * Lists the present devices through SetupAPI, keeps one of them current and starts, stops or
 * replaces it. System device changes and posted notifications come in through managerWindowProc
 * and handleMessage, host calls through the public methods. Both work on the same device list,
 * current device and streaming wish under mMutex, while mPendingMutex guards the tokens of posted
 * messages. A scan first lists, then removes vanished devices, then selects. A removal unlists the
 * device under the mutex, closes it outside and then selects again.
 */
#include "VLDeviceManager.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "AsioRegistry.h"
#include "DriverIdentity.h"
#include "RestartDevices.h"
#include "frame/DriverIdentity.h"
#include "win32/DeviceChange.h"
#include "win32/Errors.h"
#include "win32/Messages.h"
#include "win32/Modules.h"
#include "win32/SetupApi.h"
#include "win32/Synchronization.h"
#include "win32/Threads.h"
#include "win32/UserWindows.h"
#include "win32/WindowClasses.h"

namespace {

constexpr DWORD kMaxDetailBytes = 4096;
constexpr DWORD kClassAlreadyExists = 1410;

LRESULT managerWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* manager = reinterpret_cast<VLDeviceManager*>(GetWindowLongPtrA(window, GWLP_USERDATA));
  // Null during CreateWindowExA, because the constructor stores the pointer only afterwards, and
  // again once the destructor has cleared it.
  if (manager == nullptr) {
    return DefWindowProcA(window, message, wParam, lParam);
  }
  return manager->handleMessage(window, message, wParam, lParam);
}

// The device node of a broadcast record, once its size and type say that it holds one.
bool broadcastInstance(LPARAM lParam, int32_t& instance) {
  const auto* record = reinterpret_cast<const DEV_BROADCAST_DEVNODE_INTERFACE*>(lParam);
  // The size is tested before the type and node are read, so a shorter record is turned away
  // without reading past its end.
  if (record == nullptr || record->dbcc_size < offsetof(DEV_BROADCAST_DEVNODE_INTERFACE, dbcc_devnode) + 4 ||
      record->dbcc_devicetype != DBT_DEVTYP_DEVICEINTERFACE) {
    return false;
  }
  instance = static_cast<int32_t>(record->dbcc_devnode);
  return true;
}

}  // namespace

// The manager's mutex, held for a scope; Win32 mutexes may be taken again by their owner.
class VLDeviceManager::Lock {
 public:
  explicit Lock(HANDLE mutex) : mMutex(mutex) { WaitForSingleObject(mMutex, INFINITE); }
  ~Lock() { ReleaseMutex(mMutex); }
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;

 private:
  HANDLE mMutex;
};

// Waits for the mutex before reading mpCurrent, so a removal under way cannot leave a stale
// pointer. The mutex is held even when no device is current, and the lease must end on the thread
// that made it, because a Win32 mutex belongs to its thread.
VLDeviceManager::DeviceLease::DeviceLease(VLDeviceManager* manager) {
  if (manager != nullptr && manager->mMutex != nullptr) {
    mMutex = manager->mMutex;
    WaitForSingleObject(mMutex, INFINITE);
    mpDevice = manager->mpCurrent;
  }
}

VLDeviceManager::DeviceLease::~DeviceLease() {
  if (mMutex != nullptr) {
    ReleaseMutex(mMutex);
  }
}

// Prepares the filter, mutexes and window only; devices are listed by the first scan. If the
// window class cannot be registered, mWindow stays null and postDeviceMessage returns false.
VLDeviceManager::VLDeviceManager(DeviceManagerOwner& owner, bool noWindow) : mOwner(owner), mbNoWindow(noWindow) {
  const DriverOverrides& overrides = driverOverrides();
  muFilterVendor = overrides.vendorId;
  muFilterProduct = overrides.productId;
  mModule = noWindow ? nullptr : GetModuleHandleA(moduleFileName());
  if (mModule == nullptr) {
    mModule = GetModuleHandleA(nullptr);
  }
  // The manager's address as "0x" and the pointer's width in upper-case hex digits.
  char address[32];
  snprintf(address, sizeof(address), "0x%0*" PRIXPTR, static_cast<int>(2 * sizeof(void*)),
           reinterpret_cast<uintptr_t>(this));
  char mutexName[64];
  // The address keeps the names of live managers in one process apart. With 8-byte pointers it has
  // 18 characters, so the class name needs 24 + 18 = 42 characters plus the NUL.
  snprintf(mClassName, sizeof(mClassName), "VLDeviceManagerWndClass_%s", address);
  snprintf(mutexName, sizeof(mutexName), "VLDeviceManagerMutex_%s", address);
  mMutex = CreateMutexA(nullptr, FALSE, mutexName);
  mPendingMutex = CreateMutexA(nullptr, FALSE, nullptr);

  WNDCLASSA windowClass{};
  windowClass.lpfnWndProc = managerWindowProc;
  windowClass.hInstance = mModule;
  windowClass.lpszClassName = mClassName;
  if (RegisterClassA(&windowClass) == 0) {
    const DWORD error = GetLastError();
    if (error != 0 && error != kClassAlreadyExists) {
      return;
    }
  }
  // Never shown, but top-level because it has no parent: a message-only window would not receive
  // broadcasts such as DBT_DEVNODES_CHANGED.
  mWindow = CreateWindowExA(0, mClassName, "VLDeviceManagerWnd", 0, 0, 0, 0, 0, nullptr, nullptr, mModule, nullptr);
  if (mWindow != nullptr) {
    SetWindowLongPtrA(mWindow, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  }
}

// Must run on the thread that created the window, since DestroyWindow works only there. The
// devices go first, outside mMutex, because closing one joins its threads; mPending is emptied
// after that, as those threads may post until they end.
VLDeviceManager::~VLDeviceManager() {
  std::vector<std::unique_ptr<VLWinDevice>> devices;
  {
    Lock lock(mMutex);
    mpCurrent = nullptr;
    devices.swap(mDevices);
  }
  devices.clear();
  {
    Lock lock(mPendingMutex);
    mPending.clear();
  }
  if (mWindow != nullptr) {
    SetWindowLongPtrA(mWindow, GWLP_USERDATA, 0);
    DestroyWindow(mWindow);
  }
  UnregisterClassA(mClassName, mModule);
  for (HANDLE mutex : {mMutex, mPendingMutex}) {
    if (mutex != nullptr) {
      CloseHandle(mutex);
    }
  }
}

// Devices already listed stay, whatever the new text is, because a scan opens only unlisted ones
// with the filter.
void VLDeviceManager::setFilter(const char* text) {
  mNameFilter.assign(text != nullptr ? text : "");
  scanDevices(0, false);
}

// The locked part only collects; refused devices are destroyed and vanished ones removed after the
// mutex is released. If the device set cannot be read, nothing is removed, so a failed query does
// not look like every device having gone.
void VLDeviceManager::scanDevices(int32_t instance, bool removeVanished) {
  std::vector<std::unique_ptr<VLWinDevice>> refused;
  std::vector<int32_t> vanished;
  {
    Lock lock(mMutex);
    if (!listPresentDevices(instance, removeVanished, refused, vanished)) {
      return;
    }
  }
  refused.clear();
  // Each vanished device is closed outside the lock; the walk over the list is the lock's.
  for (const int32_t listed : vanished) {
    removeDeviceByInstance(listed);
  }
  // Changes nothing while a device is current, so a rescan does not disturb it.
  if (!mbNoWindow) {
    selectStoredDevice();
  }
}

// Use removeVanished only with instance 0: a scan for instance 7 puts at most 7 into seen, and
// every other listed device would count as vanished.
bool VLDeviceManager::listPresentDevices(int32_t instance, bool removeVanished,
                                         std::vector<std::unique_ptr<VLWinDevice>>& refused,
                                         std::vector<int32_t>& vanished) {
  std::vector<int32_t> seen;
  HDEVINFO set = SetupDiGetClassDevsA(&kTarvikInterfaceClass, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  if (set == INVALID_HANDLE_VALUE) {
    return false;
  }
  SP_DEVICE_INTERFACE_DATA member{};
  member.cbSize = sizeof(member);
  for (DWORD index = 0; SetupDiEnumDeviceInterfaces(set, nullptr, &kTarvikInterfaceClass, index, &member); ++index) {
    DWORD needed = 0;
    // Called without a buffer just to learn the size; its failure is expected.
    SetupDiGetDeviceInterfaceDetailA(set, &member, nullptr, 0, &needed, nullptr);
    if (needed < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A) || needed > kMaxDetailBytes) {
      continue;
    }
    std::vector<char> buffer(needed);
    auto* detail = reinterpret_cast<PSP_DEVICE_INTERFACE_DETAIL_DATA_A>(buffer.data());
    // SetupAPI expects the size of the fixed structure here, not that of the whole buffer.
    detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
    SP_DEVINFO_DATA node{};
    node.cbSize = sizeof(node);
    if (!SetupDiGetDeviceInterfaceDetailA(set, &member, detail, needed, nullptr, &node)) {
      continue;
    }
    buffer.back() = 0;
    const auto memberInstance = static_cast<int32_t>(node.DevInst);
    if (instance != 0 && memberInstance != instance) {
      continue;
    }
    if (findDevice(memberInstance) != nullptr) {
      seen.push_back(memberInstance);
    } else {
      auto device = std::make_unique<VLWinDevice>(this, detail->DevicePath, memberInstance);
      // A device that does not open or has other ids is kept in refused, so that its destructor
      // runs after scanDevices has released the mutex. A filter vendor of 0 admits all ids.
      if (device->open(mNameFilter.text(), mOwner.settingsKeyPath()) &&
          (muFilterVendor == 0 || device->is(muFilterVendor, muFilterProduct))) {
        seen.push_back(memberInstance);
        mDevices.push_back(std::move(device));
      } else {
        refused.push_back(std::move(device));
      }
    }
    if (instance != 0) {
      break;
    }
  }
  SetupDiDestroyDeviceInfoList(set);

  if (removeVanished) {
    for (const std::unique_ptr<VLWinDevice>& device : mDevices) {
      if (std::find(seen.begin(), seen.end(), device->instance()) == seen.end()) {
        vanished.push_back(device->instance());
      }
    }
  }
  return true;
}

// Prefers the stored instance if its ids and name still match, then the first device with those
// ids and name, then the first in the list. With instance 5 stored and the same product listed as
// 3 and 8, it picks 3. With an empty list it passes null, which setCurrentDevice ignores because
// nothing was current.
void VLDeviceManager::selectStoredDevice() {
  Lock lock(mMutex);
  if (mpCurrent != nullptr) {
    return;
  }
  VLWinDevice* candidate = mDevices.empty() ? nullptr : mDevices.front().get();
  if (!mbNoWindow) {
    const AsioRegistry settings(mOwner.settingsKeyPath());
    uint32_t vendor = 0;
    uint32_t product = 0;
    uint32_t instance = 0;
    VLString name;
    const bool stored = settings.readDWORD("CURRENT_DEV_VID", vendor, 0xFFFFFFFF) &&
                        settings.readDWORD("CURRENT_DEV_PID", product, 0xFFFFFFFF) &&
                        settings.readString("CURRENT_DEV_NAME", name, "") &&
                        settings.readDWORD("CURRENT_DEV_DEVINST", instance, 0);
    if (stored) {
      auto sameProduct = [&](const VLWinDevice& device) {
        return device.is(static_cast<uint16_t>(vendor), static_cast<uint16_t>(product)) &&
               strcmp(device.productName(), name.text()) == 0;
      };
      VLWinDevice* answer = nullptr;
      VLWinDevice* byInstance = findDevice(static_cast<int32_t>(instance));
      if (byInstance != nullptr && sameProduct(*byInstance)) {
        answer = byInstance;
      }
      for (size_t i = 0; answer == nullptr && i < mDevices.size(); ++i) {
        if (sameProduct(*mDevices[i])) {
          answer = mDevices[i].get();
        }
      }
      if (answer != nullptr) {
        candidate = answer;
      }
    }
  }
  setCurrentDevice(candidate);
}

// Null is allowed and leaves no device current. The owner is called with the mutex held, which its
// calls back on the same thread can take again. A false from resumeOrStop comes after the change,
// so false does not prove that the old device is still current.
bool VLDeviceManager::setCurrentDevice(VLWinDevice* device) {
  Lock lock(mMutex);
  if (device == mpCurrent) {
    return true;
  }
  if (device != nullptr && (findDevice(device->instance()) != device || !device->openAsio())) {
    return false;
  }
  mpCurrent = device;
  storeCurrentDevice();
  mOwner.onDeviceChanged(0);
  if (mbStreamingWanted && mpCurrent != nullptr) {
    startDevice(false);
  }
  return mOwner.resumeOrStop();
}

bool VLDeviceManager::switchDevice(VLWinDevice* device, int flag) {
  Lock lock(mMutex);
  if (device == nullptr || findDevice(device->instance()) != device || !device->openAsio()) {
    return false;
  }
  bool stopped = false;
  // The old stream is stopped while mpCurrent still points to it. stopDevice also clears
  // mbStreamingWanted, so stopped remembers to start the new device.
  if (device != mpCurrent && mbStreamingWanted) {
    stopDevice();
    stopped = true;
  }
  mpCurrent = device;
  storeCurrentDevice();
  if (stopped) {
    startDevice(false);
  }
  mOwner.onDeviceChanged(flag);
  return true;
}

// For the device already current this neither opens it nor tells the owner; it goes straight to
// the restart.
bool VLDeviceManager::reselectDevice(VLWinDevice* device, bool restart) {
  Lock lock(mMutex);
  if (device != mpCurrent) {
    if (device != nullptr && (findDevice(device->instance()) != device || !device->openAsio())) {
      return false;
    }
    mpCurrent = device;
    storeCurrentDevice();
    mOwner.onDeviceChanged(0);
  }
  return !restart || mOwner.restartStream();
}

bool VLDeviceManager::startDevice(bool clearNotifications) {
  Lock lock(mMutex);
  // Set before the null check, so that a device chosen later by setCurrentDevice is started at
  // once.
  mbStreamingWanted = true;
  if (mpCurrent == nullptr) {
    return false;
  }
  if (const ChannelSettings* settings = mOwner.streamSettings(); settings != nullptr) {
    mpCurrent->setStreamConfig(*settings);
  }
  return mpCurrent->startStreaming(mOwner.audioClient(), clearNotifications);
}

void VLDeviceManager::stopDevice() {
  Lock lock(mMutex);
  mbStreamingWanted = false;
  if (mpCurrent != nullptr) {
    mpCurrent->stopStreaming();
  }
}

// Writes the four values selectStoredDevice reads, so names and types must agree in both. With no
// current device it writes nothing, and the last stored choice survives a removal.
void VLDeviceManager::storeCurrentDevice() {
  if (mbNoWindow || mpCurrent == nullptr) {
    return;
  }
  const AsioRegistry settings(mOwner.settingsKeyPath());
  settings.writeDWORD("CURRENT_DEV_VID", mpCurrent->identity().idVendor);
  settings.writeDWORD("CURRENT_DEV_PID", mpCurrent->identity().idProduct);
  settings.writeString("CURRENT_DEV_NAME", VLString(mpCurrent->productName()));
  settings.writeDWORD("CURRENT_DEV_DEVINST", static_cast<uint32_t>(mpCurrent->instance()));
}

// An unknown instance gives null, which removeDevice finds in no list entry and ignores.
void VLDeviceManager::removeDeviceByInstance(int32_t instance) {
  removeDevice(findDevice(instance));
}

// The caller must hold mMutex. Only addresses are compared, so a pointer that is not listed gives
// null.
std::unique_ptr<VLWinDevice> VLDeviceManager::unlist(VLWinDevice* device) {
  std::unique_ptr<VLWinDevice> taken;
  const auto listed = std::find_if(mDevices.begin(), mDevices.end(),
                                   [&](const std::unique_ptr<VLWinDevice>& entry) { return entry.get() == device; });
  if (listed != mDevices.end()) {
    taken = std::move(*listed);
    mDevices.erase(listed);
  }
  return taken;
}

void VLDeviceManager::removeDevice(VLWinDevice* device) {
  std::unique_ptr<VLWinDevice> removed;
  bool wasCurrent = false;
  {
    Lock lock(mMutex);
    removed = unlist(device);
    if (removed == nullptr) {
      return;
    }
    wasCurrent = removed.get() == mpCurrent;
    if (wasCurrent) {
      mpCurrent = nullptr;
    }
  }
  // No lease can reach the device any more: it is closed and destroyed before the next one is chosen, and the
  // messages its notification thread posted until its close are dropped.
  const int32_t instance = removed->instance();
  // Run before the close for messages already posted, and again after it for those posted while
  // the threads were ending.
  dropPending(instance);
  removed->close(true);
  dropPending(instance);
  removed.reset();
  Lock lock(mMutex);
  selectStoredDevice();
  // With nothing left to select, setCurrentDevice returns early without telling the owner, so the
  // loss is reported here.
  if (wasCurrent && mpCurrent == nullptr) {
    mOwner.onDeviceChanged(0);
  }
}

// The window messages themselves stay queued, but without their token onOwnMessage ignores them.
// Otherwise one could reach a device listed later under the same instance.
void VLDeviceManager::dropPending(int32_t instance) {
  Lock pendingLock(mPendingMutex);
  std::erase_if(mPending, [&](const PendingMessage& pending) { return pending.instance == instance; });
}

bool VLDeviceManager::allowRemoval(int32_t instance) {
  Lock lock(mMutex);
  const VLWinDevice* device = findDevice(instance);
  return device == nullptr || !device->isOpen();
}

VLWinDevice* VLDeviceManager::currentDevice() {
  Lock lock(mMutex);
  return mpCurrent;
}

VLWinDevice* VLDeviceManager::findDevice(int32_t instance) {
  Lock lock(mMutex);
  for (const std::unique_ptr<VLWinDevice>& device : mDevices) {
    if (device->instance() == instance) {
      return device.get();
    }
  }
  return nullptr;
}

// The lock ends with the call, and a removal shifts later devices down, so an index from an
// earlier deviceCount may give null or another device.
VLWinDevice* VLDeviceManager::deviceAt(size_t index) {
  Lock lock(mMutex);
  return index < mDevices.size() ? mDevices[index].get() : nullptr;
}

size_t VLDeviceManager::deviceCount() {
  Lock lock(mMutex);
  return mDevices.size();
}

bool VLDeviceManager::postDeviceMessage(VLWinDevice& device, UINT message, WPARAM wParam) {
  Lock lock(mPendingMutex);
  if (mWindow == nullptr || message < WM_DEVICE_RESTART || message > WM_DEVICE_NOTIFICATION) {
    return false;
  }
  const LPARAM token = mNextToken++;
  // Recorded before posting, because the window thread may handle the message at once. The lock is
  // held throughout, so on failure pop_back removes this same entry.
  mPending.push_back({token, device.instance()});
  if (!PostMessageA(mWindow, message, wParam, token)) {
    mPending.pop_back();
    return false;
  }
  return true;
}

LRESULT VLDeviceManager::handleMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_DEVICECHANGE) {
    int32_t instance = 0;
    // An open device refuses removal, and the denial must be returned before DefWindowProcA can
    // answer instead.
    if (wParam == DBT_DEVICEQUERYREMOVE && broadcastInstance(lParam, instance) && !allowRemoval(instance)) {
      return BROADCAST_QUERY_DENY;
    }
    onDeviceChange(wParam, lParam);
  } else if (message >= WM_DEVICE_RESTART && message <= WM_DEVICE_NOTIFICATION) {
    onOwnMessage(message, wParam, lParam);
  }
  return DefWindowProcA(window, message, wParam, lParam);
}

void VLDeviceManager::onDeviceChange(WPARAM event, LPARAM lParam) {
  int32_t instance = 0;
  // This event carries no record naming a device, so the whole set is compared with the list.
  if (event == DBT_DEVNODES_CHANGED) {
    scanDevices(0, true);
  } else if (event == DBT_DEVICEARRIVAL && broadcastInstance(lParam, instance)) {
    onDeviceArrival(instance);
  } else if (event == DBT_DEVICEREMOVECOMPLETE && broadcastInstance(lParam, instance)) {
    removeDeviceByInstance(instance);
  }
}

void VLDeviceManager::onOwnMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  int32_t instance = 0;
  {
    Lock pendingLock(mPendingMutex);
    const auto pending = std::find_if(mPending.begin(), mPending.end(),
                                      [&](const PendingMessage& entry) { return entry.token == lParam; });
    if (pending == mPending.end()) {
      return;
    }
    instance = pending->instance;
    // Each token works once. The pending lock is released before mMutex is taken, so the two are
    // not nested here.
    mPending.erase(pending);
  }
  Lock lock(mMutex);
  VLWinDevice* device = findDevice(instance);
  if (device == nullptr) {
    return;
  }
  switch (message) {
    case WM_DEVICE_RESTART:
      onDeviceRestart(*device);
      break;
    // A rate change is passed on for any listed device, while controls and performance data count
    // only for the current one.
    case WM_DEVICE_RATE:
      mOwner.onSampleRateChanged(*device, static_cast<uint32_t>(wParam));
      break;
    case WM_DEVICE_CONTROLS:
      if (device == mpCurrent) {
        mOwner.onDeviceControlsChanged();
      }
      break;
    case WM_DEVICE_PERFORMANCE:
      if (device == mpCurrent) {
        mOwner.onPerformanceDataChanged();
      }
      break;
    default:
      break;
  }
}

void VLDeviceManager::onDeviceArrival(int32_t instance) {
  scanDevices(instance, false);
}

// Runs on the window thread with mMutex held by onOwnMessage. The stream is stopped on the device
// itself, not through stopDevice, so mbStreamingWanted keeps its value.
void VLDeviceManager::onDeviceRestart(VLWinDevice& device) {
  const bool wanted = mbStreamingWanted;
  device.stopStreaming();
  Sleep(50);
  if (&device != mpCurrent) {
    return;
  }
  const DeviceIdentityHead& head = device.identity();
  if (restartsThroughReselection(DeviceIdentity(head.idVendor, head.idProduct, head.bcdDevice))) {
    // Chosen again as if new: the driver's own start resets its stream state along with the device's.
    setCurrentDevice(nullptr);
    // Since nothing is current now, reselectDevice takes its full path of opening, storing and
    // telling the owner.
    reselectDevice(&device, wanted);
    return;
  }
  if (mbNoWindow) {
    // A host without a window takes restarts itself; no one here is told of them.
    return;
  }
  // The stream file is opened again and the driver compares the restarted device's settings with its own (a
  // change stops it and asks the host for a reset); when streaming is still wanted, the stream starts again.
  device.closeAsio();
  if (!device.openAsio()) {
    return;
  }
  mOwner.onDeviceChanged(0);
  // Tested again because the owner may have stopped streaming during onDeviceChanged.
  if (wanted && mbStreamingWanted) {
    startDevice(false);
  }
}

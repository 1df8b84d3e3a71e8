// WM_DEVICECHANGE as a top-level window hears it while tarvusb's device is plugged and unplugged: the arrival and
// the removal with the device node SetupAPI names, each with a device-node change.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SystemDevices.h"
#include "SystemMachine.h"
#include "win32/DeviceChange.h"
#include "win32/Messages.h"
#include "win32/SetupApi.h"
#include "win32/UserWindows.h"
#include "win32/WindowClasses.h"

namespace systest {
namespace {

// Registers a top-level window, plugs and unplugs a device, and compares the broadcasts the window
// heard with the device node that SetupAPI lists. The window procedure is a free function, so it
// reaches the fixture's vector through gHeard, which is set before the window is created and
// cleared after it is destroyed. Each recorded broadcast also posts a WM_USER message, so that the
// pump wakes and checks its count again.
struct Heard {
  WPARAM event;
  DWORD devNode;
  std::string path;
};

std::vector<Heard>* gHeard = nullptr;

LRESULT listeningProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message != WM_DEVICECHANGE) {
    return DefWindowProcA(window, message, wParam, lParam);
  }
  const auto* record = reinterpret_cast<const DEV_BROADCAST_DEVNODE_INTERFACE*>(lParam);
  // A broadcast without a record, as a device-node change sends, is kept with node 0 and an empty
  // path. One with a record counts only for this interface class.
  if (record == nullptr || IsEqualGUID(record->dbcc_classguid, kTarvikInterfaceClass)) {
    gHeard->push_back(
        {wParam, record != nullptr ? record->dbcc_devnode : 0, record != nullptr ? record->dbcc_name : ""});
    // A sent message is handled inside GetMessageA without making it return. The posted one does,
    // so pumpUntilHeard can test its condition.
    PostMessageA(window, WM_USER, 0, 0);
  }
  return TRUE;
}

DWORD devNodeOfListedInterface() {
  // Only present devices are listed, so this must run while the device is plugged in; otherwise
  // the result is 0.
  HDEVINFO set = SetupDiGetClassDevsA(&kTarvikInterfaceClass, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  SP_DEVICE_INTERFACE_DATA data{};
  data.cbSize = sizeof(data);
  DWORD devNode = 0;
  if (SetupDiEnumDeviceInterfaces(set, nullptr, &kTarvikInterfaceClass, 0, &data)) {
    std::vector<char> buffer(512);
    auto* detail = reinterpret_cast<PSP_DEVICE_INTERFACE_DETAIL_DATA_A>(buffer.data());
    // This is the size of the fixed structure, not of the buffer, whose 512 bytes are passed
    // separately to leave room for the path.
    detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
    SP_DEVINFO_DATA node{};
    node.cbSize = sizeof(node);
    EXPECT_TRUE(
        SetupDiGetDeviceInterfaceDetailA(set, &data, detail, static_cast<DWORD>(buffer.size()), nullptr, &node));
    devNode = node.DevInst;
  }
  SetupDiDestroyDeviceInfoList(set);
  return devNode;
}

class DeviceChangeSystemTest : public SystemMachine {
 protected:
  void SetUp() override {
    SystemMachine::SetUp();
    bind(u"USB\\VID_1235&PID_8211");
    gHeard = &mHeard;
    WNDCLASSA windowClass{};
    windowClass.lpfnWndProc = listeningProc;
    windowClass.lpszClassName = "DeviceListener";
    ASSERT_NE(RegisterClassA(&windowClass), 0);
    mWindow = CreateWindowExA(0, "DeviceListener", "", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(mWindow, nullptr);
  }

  void TearDown() override {
    DestroyWindow(mWindow);
    UnregisterClassA("DeviceListener", nullptr);
    gHeard = nullptr;
    SystemMachine::TearDown();
  }

  // Takes messages until count broadcasts were heard.
  void pumpUntilHeard(std::size_t count) {
    MSG message;
    while (mHeard.size() < count && GetMessageA(&message, nullptr, 0, 0) > 0) {
      DispatchMessageA(&message);
    }
  }

  HWND mWindow = nullptr;
  std::vector<Heard> mHeard;
};

TEST_F(DeviceChangeSystemTest, ATopLevelWindowHearsTheDeviceComeAndGo) {
  plug(audioInterface());
  pumpUntilHeard(2);
  // Taken before the unplug, since the removal is compared with it as well.
  const DWORD devNode = devNodeOfListedInterface();
  ASSERT_NE(devNode, 0u);
  ASSERT_EQ(mHeard.size(), 2u);
  EXPECT_EQ(mHeard[0].event, DBT_DEVNODES_CHANGED);
  EXPECT_EQ(mHeard[1].event, DBT_DEVICEARRIVAL);
  EXPECT_EQ(mHeard[1].devNode, devNode);
  EXPECT_EQ(mHeard[1].path.rfind("\\\\?\\usb#vid_1235&pid_8211#", 0), 0u) << mHeard[1].path;

  unplug();
  pumpUntilHeard(4);
  ASSERT_EQ(mHeard.size(), 4u);
  EXPECT_EQ(mHeard[2].event, DBT_DEVICEREMOVECOMPLETE);
  EXPECT_EQ(mHeard[2].devNode, devNode);
  EXPECT_EQ(mHeard[2].path, mHeard[1].path);
  EXPECT_EQ(mHeard[3].event, DBT_DEVNODES_CHANGED);
}

}  // namespace
}  // namespace systest

// tarvusb's device interface as user mode finds it: SetupAPI lists it while the device is plugged, the interface
// change listeners hear it come and go, and the path SetupAPI gives opens the device.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "SystemDevices.h"
#include "SystemMachine.h"
#include "win32/DeviceInterfaceChanges.h"
#include "win32/DeviceIo.h"
#include "win32/Errors.h"
#include "win32/Handles.h"
#include "win32/SetupApi.h"

namespace systest {
namespace {

// One listed interface, copied out of SetupAPI's records so that it outlives the device
// information set it came from.
struct Found {
  std::string path;
  DWORD devNode;
};

// Every interface of tarvusb's class that SetupAPI lists now.
std::vector<Found> listInterfaces() {
  std::vector<Found> found;
  // The checks in here are EXPECT, since gtest's ASSERT returns without a value and cannot be used
  // in a function that returns one.
  HDEVINFO set = SetupDiGetClassDevsA(&kTarvikInterfaceClass, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  EXPECT_NE(set, INVALID_HANDLE_VALUE);
  SP_DEVICE_INTERFACE_DATA data{};
  // SetupAPI takes the record's size from cbSize, so it is set before the first enumeration call.
  data.cbSize = sizeof(data);
  for (DWORD index = 0; SetupDiEnumDeviceInterfaces(set, nullptr, &kTarvikInterfaceClass, index, &data); ++index) {
    DWORD needed = 0;
    // The first detail call passes no buffer: it has to fail, and leaves in needed the bytes that
    // the variable-length path takes.
    EXPECT_FALSE(SetupDiGetDeviceInterfaceDetailA(set, &data, nullptr, 0, &needed, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    std::vector<char> buffer(needed);
    auto* detail = reinterpret_cast<PSP_DEVICE_INTERFACE_DETAIL_DATA_A>(buffer.data());
    // cbSize is the size of the fixed structure, not of the buffer; the buffer's size goes in as
    // needed.
    detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
    SP_DEVINFO_DATA node{};
    node.cbSize = sizeof(node);
    EXPECT_TRUE(SetupDiGetDeviceInterfaceDetailA(set, &data, detail, needed, nullptr, &node));
    found.push_back({detail->DevicePath, node.DevInst});
  }
  // The loop ends on any failure, so the error tells a finished list from a broken one. It is read
  // before the set is destroyed, as that call may change it.
  EXPECT_EQ(GetLastError(), ERROR_NO_MORE_ITEMS);
  EXPECT_TRUE(SetupDiDestroyDeviceInfoList(set));
  return found;
}

// Plugging and unplugging is left to each test; the fixture adds a listener that records the
// interface changes meanwhile, for the tests to compare with what listInterfaces returns.
class SetupApiSystemTest : public SystemMachine {
 protected:
  void SetUp() override {
    SystemMachine::SetUp();
    bind(u"USB\\VID_1235&PID_8211");
    // Registered before a test plugs anything, so the first arrival is heard and the tests can
    // count changes exactly. Changes of other interface classes are dropped.
    mListener = win32::addDeviceInterfaceListener([this](const win32::DeviceInterfaceChange& change) {
      if (IsEqualGUID(change.interfaceClass, kTarvikInterfaceClass)) {
        std::lock_guard guard(mLock);
        mChanges.push_back(change);
      }
    });
  }

  void TearDown() override {
    // The listener captures this, so it goes first: nothing the base's TearDown does can then
    // reach mChanges.
    win32::removeDeviceInterfaceListener(mListener);
    SystemMachine::TearDown();
  }

  // Returns a copy made under the lock, so a test can look through it while the listener goes on
  // appending.
  std::vector<win32::DeviceInterfaceChange> changes() {
    std::lock_guard guard(mLock);
    return mChanges;
  }

 private:
  std::uint64_t mListener = 0;
  std::mutex mLock;
  std::vector<win32::DeviceInterfaceChange> mChanges;
};

TEST_F(SetupApiSystemTest, FindsThePluggedDeviceAndLosesItOnUnplug) {
  EXPECT_TRUE(listInterfaces().empty());
  plug(audioInterface());
  const std::vector<Found> found = listInterfaces();
  ASSERT_EQ(found.size(), 1u) << log();
  // rfind from position 0 matches only at the start: the path has to begin with the bound hardware
  // id in lower case, its backslash turned into #.
  EXPECT_EQ(found[0].path.rfind("\\\\?\\usb#vid_1235&pid_8211#", 0), 0u) << found[0].path;
  EXPECT_NE(found[0].devNode, 0u);
  std::vector<win32::DeviceInterfaceChange> heard = changes();
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_EQ(heard[0].event, win32::DeviceInterfaceEvent::arrival);
  EXPECT_EQ(heard[0].devicePath, found[0].path);

  // Widens char by char, which holds for a path of ASCII characters only.
  const std::u16string wide(found[0].path.begin(), found[0].path.end());
  HANDLE file = CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE) << GetLastError();
  // Closed before the unplug, so the removal is tested with no file open on the device.
  EXPECT_TRUE(CloseHandle(file));

  unplug();
  EXPECT_TRUE(listInterfaces().empty());
  // The list is never cleared, so the arrival stays at index 0 and the removal has to be index 1.
  heard = changes();
  ASSERT_EQ(heard.size(), 2u);
  EXPECT_EQ(heard[1].event, win32::DeviceInterfaceEvent::removal);
  EXPECT_EQ(heard[1].devicePath, found[0].path);

  // The device may come back under its old path or a new one; the check below accepts both, as
  // long as the node agrees.
  plug(audioInterface());
  const std::vector<Found> again = listInterfaces();
  ASSERT_EQ(again.size(), 1u);
  // One device node per instance path.
  EXPECT_EQ(again[0].devNode == found[0].devNode, again[0].path == found[0].path);
  unplug();
}

TEST_F(SetupApiSystemTest, SizesAndRecordsAreChecked) {
  plug(audioInterface());
  HDEVINFO set = SetupDiGetClassDevsA(&kTarvikInterfaceClass, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  ASSERT_NE(set, INVALID_HANDLE_VALUE);
  SP_DEVICE_INTERFACE_DATA data{};
  // One byte short of the record's size is already refused; the right size set below makes the
  // same call succeed.
  data.cbSize = sizeof(data) - 1;
  EXPECT_FALSE(SetupDiEnumDeviceInterfaces(set, nullptr, &kTarvikInterfaceClass, 0, &data));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_USER_BUFFER);
  data.cbSize = sizeof(data);
  ASSERT_TRUE(SetupDiEnumDeviceInterfaces(set, nullptr, &kTarvikInterfaceClass, 0, &data));
  EXPECT_EQ(data.Flags, SPINT_ACTIVE);

  DWORD needed = 0;
  EXPECT_FALSE(SetupDiGetDeviceInterfaceDetailA(set, &data, nullptr, 0, &needed, nullptr));
  std::vector<char> buffer(needed);
  auto* detail = reinterpret_cast<PSP_DEVICE_INTERFACE_DETAIL_DATA_A>(buffer.data());
  detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
  // From here each call has one thing wrong and the rest valid, so the error can only come from
  // that. First the buffer is declared one byte too small.
  EXPECT_FALSE(SetupDiGetDeviceInterfaceDetailA(set, &data, detail, needed - 1, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  // The whole buffer's size in cbSize is the mistake here: the fixed structure's size is wanted.
  detail->cbSize = needed;
  EXPECT_FALSE(SetupDiGetDeviceInterfaceDetailA(set, &data, detail, needed, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_USER_BUFFER);
  detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
  // The detail record is right again, so the refusal comes from the node record's cbSize.
  SP_DEVINFO_DATA node{};
  node.cbSize = 8;
  EXPECT_FALSE(SetupDiGetDeviceInterfaceDetailA(set, &data, detail, needed, nullptr, &node));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_USER_BUFFER);
  // No node is passed this time, which leaves the altered Reserved field as the only fault.
  data.Reserved = 7;
  EXPECT_FALSE(SetupDiGetDeviceInterfaceDetailA(set, &data, detail, needed, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

  // One device is plugged, so index 0 was the last interface and index 1 ends the list.
  EXPECT_FALSE(SetupDiEnumDeviceInterfaces(set, nullptr, &kTarvikInterfaceClass, 1, &data));
  EXPECT_EQ(GetLastError(), ERROR_NO_MORE_ITEMS);
  EXPECT_TRUE(SetupDiDestroyDeviceInfoList(set));
  // The handle died with the first destroy, so a second one is refused.
  EXPECT_FALSE(SetupDiDestroyDeviceInfoList(set));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  // An interface class GUID without DIGCF_DEVICEINTERFACE is refused; no set is made, so none is
  // destroyed.
  EXPECT_EQ(SetupDiGetClassDevsA(&kTarvikInterfaceClass, nullptr, nullptr, DIGCF_PRESENT), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_FLAGS);
  unplug();
}

}  // namespace
}  // namespace systest

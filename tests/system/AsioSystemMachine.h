// The machine of the ASIO driver's system tests: tarvusb (or its probe build) bound to a family device of the
// simulated catalogue, and the device's interface path as SetupAPI gives it to the driver.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "SystemDevices.h"
#include "SystemMachine.h"
#include "hardware/FamilyModel.h"
#include "nt/DeviceInstances.h"
#include "win32/SetupApi.h"

namespace systest {

class AsioSystemMachine : public SystemMachine {
 protected:
  // Binds the family's ids to service and plugs its device; false when it did not start.
  bool plugFamily(hardware::FamilyKey key, const char* service = kTarvusb) {
    const hardware::FamilyIdentity& identity = hardware::familyIdentity(key);
    bind(hardwareId(identity.idVendor, identity.idProduct), service);
    mModel = hardware::familyModel(key).device;
    mDevice = plug(mModel);
    return manager().state(mDevice) == pnp::DeviceState::started;
  }

  // The first device interface path and its device instance, as the driver's scan finds them.
  static bool firstInterface(std::string& path, int32_t& instance) {
    HDEVINFO set =
        SetupDiGetClassDevsA(&kTarvikInterfaceClass, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    SP_DEVICE_INTERFACE_DATA member{};
    member.cbSize = sizeof(member);
    bool found = false;
    if (SetupDiEnumDeviceInterfaces(set, nullptr, &kTarvikInterfaceClass, 0, &member)) {
      std::vector<char> buffer(1024);
      auto* detail = reinterpret_cast<PSP_DEVICE_INTERFACE_DETAIL_DATA_A>(buffer.data());
      detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
      SP_DEVINFO_DATA node{};
      node.cbSize = sizeof(node);
      found = SetupDiGetDeviceInterfaceDetailA(set, &member, detail, static_cast<DWORD>(buffer.size()), nullptr, &node);
      if (found) {
        path = detail->DevicePath;
        instance = static_cast<int32_t>(node.DevInst);
      }
    }
    SetupDiDestroyDeviceInfoList(set);
    return found;
  }

  void TearDown() override {
    if (physicalDevice() != nullptr) {
      unplug();
    }
    SystemMachine::TearDown();
  }

  std::shared_ptr<hardware::UsbDeviceModel> mModel;
  PDEVICE_OBJECT mDevice = nullptr;
};

}  // namespace systest

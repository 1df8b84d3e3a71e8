// Test devices for the I/O tests: device stacks of small drivers whose dispatch routines run what a test
// gives them.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "nt/DeviceInstances.h"
#include "nt/DeviceInterface.h"
#include "nt/DeviceObject.h"
#include "nt/DriverLoader.h"
#include "nt/Irp.h"

namespace testkit {

using Handler = std::function<NTSTATUS(PDEVICE_OBJECT device, PIRP irp)>;

inline NTSTATUS complete(PIRP irp, NTSTATUS status, ULONG_PTR information = 0) {
  irp->IoStatus.Status = status;
  irp->IoStatus.Information = information;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return status;
}

// Every test device's extension: the handler of its requests (without one a request completes with success).
struct TestDevice {
  Handler handler;
};

inline TestDevice& testDevice(PDEVICE_OBJECT device) {
  return *static_cast<TestDevice*>(device->DeviceExtension);
}

inline NTSTATUS dispatchToHandler(PDEVICE_OBJECT device, PIRP irp) {
  const Handler& handler = testDevice(device).handler;
  return handler ? handler(device, irp) : complete(irp, STATUS_SUCCESS);
}

inline NTSTATUS testDriverEntry(PDRIVER_OBJECT driverObject, PUNICODE_STRING) {
  for (PDRIVER_DISPATCH& dispatch : driverObject->MajorFunction) {
    dispatch = dispatchToHandler;
  }
  return STATUS_SUCCESS;
}

// A stack of depth devices, each of a driver of its own; level 0 is the physical device (with an instance path),
// the others are attached above it in order.
class DeviceStack {
 public:
  explicit DeviceStack(int depth, std::u16string_view instancePath = u"ROOT\\TARVTEST\\0000") {
    for (int level = 0; level < depth; ++level) {
      mDrivers.push_back(std::make_unique<nt::LoadedDriver>("tarvtest" + std::to_string(level), testDriverEntry));
      PDEVICE_OBJECT device = nullptr;
      EXPECT_EQ(IoCreateDevice(mDrivers.back()->driverObject(), sizeof(TestDevice), nullptr, FILE_DEVICE_UNKNOWN, 0,
                               FALSE, &device),
                STATUS_SUCCESS);
      new (device->DeviceExtension) TestDevice;
      if (level == 0) {
        nt::setDeviceInstancePath(device, instancePath);
        mLowers.push_back(nullptr);
      } else {
        mLowers.push_back(IoAttachDeviceToDeviceStack(device, mDevices.back()));
      }
      device->Flags &= ~DO_DEVICE_INITIALIZING;
      mDevices.push_back(device);
    }
  }

  ~DeviceStack() {
    for (int level = depth() - 1; level >= 0; --level) {
      if (mLowers[level] != nullptr) {
        IoDetachDevice(mLowers[level]);
      }
      testDevice(mDevices[level]).~TestDevice();
      IoDeleteDevice(mDevices[level]);
      mDrivers[level]->unload();
    }
  }

  DeviceStack(const DeviceStack&) = delete;
  DeviceStack& operator=(const DeviceStack&) = delete;

  int depth() const { return static_cast<int>(mDevices.size()); }
  PDEVICE_OBJECT device(int level) const { return mDevices[level]; }
  PDEVICE_OBJECT top() const { return mDevices.back(); }
  // The device that level passes its requests to.
  PDEVICE_OBJECT lower(int level) const { return mLowers[level]; }
  nt::DriverId driver(int level) const { return mDrivers[level]->id(); }
  void setHandler(int level, Handler handler) { testDevice(mDevices[level]).handler = std::move(handler); }

 private:
  std::vector<std::unique_ptr<nt::LoadedDriver>> mDrivers;
  std::vector<PDEVICE_OBJECT> mDevices;
  std::vector<PDEVICE_OBJECT> mLowers;
};

}  // namespace testkit

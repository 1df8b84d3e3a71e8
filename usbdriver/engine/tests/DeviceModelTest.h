// A device object over a fake kernel device and a shared driver block, in virtual time, for the tests of the
// device object's own operations: the log is cleared first, and the test's pool must all be back at the end.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <new>
#include <string>

#include "FakeKernelDevice.h"
#include "engine/VLDevice.h"
#include "frame/VlDriverSM.h"
#include "machine/LogSink.h"
#include "nt/DriverContext.h"
#include "nt/PoolAccounting.h"
#include "testing/VirtualTime.h"

class DeviceModelTest : public testkit::VirtualTimeTest {
 protected:
  // driverName names the test's pool in the ledger.
  explicit DeviceModelTest(const char* driverName) : mDriver(nt::registerDriver(driverName, nullptr)) {}

  void SetUp() override {
    machine::LogSink::instance().clear();
    mBlock = VlDriverSM::create();
    ASSERT_NE(mBlock, nullptr);
    mDevice = new (std::nothrow) VLDevice(mBlock, u"\\Registry\\Test", &mKernelDevice, 0);
    ASSERT_NE(mDevice, nullptr);
  }
  void TearDown() override {
    delete mDevice;
    VlDriverSM::term(mBlock);
    nt::verifyPoolReleased(mDriver);
  }

  // How often text stands in the log.
  static std::size_t count(const char* text) {
    const std::string log = machine::LogSink::instance().text();
    std::size_t found = 0;
    for (std::size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) {
      ++found;
    }
    return found;
  }

  nt::DriverId mDriver;
  nt::DriverScope mScope{mDriver};
  FakeKernelDevice mKernelDevice;
  VlDriverSM* mBlock = nullptr;
  VLDevice* mDevice = nullptr;
};

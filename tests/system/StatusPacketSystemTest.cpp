// The status packet property request through tarvusb from a client process: one interrupt transfer from the
// class-compliant device's HID status endpoint, its bytes and their count in the answer.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "SystemDevices.h"
#include "SystemMachine.h"
#include "frame/VlIoctlCodes.h"
#include "hardware/FamilyModel.h"
#include "machine/Process.h"
#include "nt/DeviceInstances.h"
#include "records/DispatchRecord.h"
#include "testing/MachineThreads.h"
#include "win32/DeviceIo.h"
#include "win32/Errors.h"
#include "win32/Handles.h"

namespace systest {
namespace {

class StatusPacketSystemTest : public SystemMachine {};

TEST_F(StatusPacketSystemTest, SubCode31ReadsOnePacketOfTheStatusEndpoint) {
  hardware::FamilyModel family = hardware::familyModel(hardware::FamilyKey::classCompliant);
  const hardware::FamilyIdentity& identity = hardware::familyIdentity(family.key);
  char id[32];
  std::snprintf(id, sizeof id, "USB\\VID_%04X&PID_%04X", identity.idVendor, identity.idProduct);
  bind(machine::widen(id));
  const hardware::EndpointRole* status = family.role(hardware::EndpointUse::status);
  ASSERT_NE(status, nullptr);
  family.endpoint(status->address)->setProducer([](const hardware::EndpointTransaction&, std::span<BYTE> buffer) {
    const BYTE packet[] = {0x21, 0x43, 0x65};
    std::copy(std::begin(packet), std::end(packet), buffer.begin());
    return hardware::EndpointResult::done(sizeof packet);
  });
  PDEVICE_OBJECT device = plug(family.device);
  ASSERT_EQ(manager().state(device), pnp::DeviceState::started) << log();
  const std::vector<std::u16string> interfaces = nt::enabledDeviceInterfaces(kTarvikInterfaceClass);
  ASSERT_EQ(interfaces.size(), 1u);
  const std::u16string path = u"\\\\?\\" + interfaces.front().substr(4);

  auto user = machine::Process::create(machine::Process::Token::standardUser);
  DispatchRecord answer{};
  DWORD error = ERROR_SUCCESS;
  testkit::runIn(user, [&] {
    HANDLE handle = CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    DispatchRecord record{};
    record.mCode = 31;
    DWORD bytes = 0;
    if (!DeviceIoControl(handle, VLIOCTL_DISPATCH, &record, sizeof record, &answer, sizeof answer, &bytes, nullptr)) {
      error = GetLastError();
    }
    CloseHandle(handle);
  });
  ASSERT_EQ(error, ERROR_SUCCESS) << log();
  EXPECT_EQ(answer.word(1), 0u);
  EXPECT_EQ(answer.word(2), 3u);
  EXPECT_EQ(answer.mPayload[8], 0x21);
  EXPECT_EQ(answer.mPayload[10], 0x65);
  while (user.use_count() > 1) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  user.reset();
  unplug();
}

}  // namespace
}  // namespace systest

// The status packet property request through tarvusb from a client process: one interrupt transfer from the
// class-compliant device's HID status endpoint, its bytes and their count in the answer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "SystemDevices.h"
#include "SystemMachine.h"
#include "frame/VlIoctlCodes.h"
#include "hardware/FamilyModel.h"
#include "machine/Process.h"
#include "records/DispatchRecord.h"
#include "testing/MachineThreads.h"
#include "testing/SoleOwner.h"
#include "win32/DeviceIo.h"
#include "win32/Errors.h"
#include "win32/Handles.h"

namespace systest {
namespace {

class StatusPacketSystemTest : public SystemMachine {
 protected:
  void SetUp() override {
    SystemMachine::SetUp();
    hardware::FamilyModel family = hardware::familyModel(hardware::FamilyKey::classCompliant);
    const hardware::FamilyIdentity& identity = hardware::familyIdentity(family.key);
    bind(hardwareId(identity.idVendor, identity.idProduct));
    const hardware::EndpointRole* status = family.role(hardware::EndpointUse::status);
    ASSERT_NE(status, nullptr);
    family.endpoint(status->address)->setProducer([](const hardware::EndpointTransaction&, std::span<BYTE> buffer) {
      const BYTE packet[] = {0x21, 0x43, 0x65};
      const std::size_t bytes = std::min(sizeof packet, buffer.size());
      std::copy_n(std::begin(packet), bytes, buffer.begin());
      return hardware::EndpointResult::done(static_cast<ULONG>(bytes));
    });
    PDEVICE_OBJECT device = plug(family.device);
    ASSERT_EQ(manager().state(device), pnp::DeviceState::started) << log();
    mPath = tarvikInterfacePath();
    ASSERT_FALSE(mPath.empty());
  }

  void TearDown() override {
    testkit::awaitSoleOwner(mUser, "the user's process");
    mUser.reset();
    unplug();
    SystemMachine::TearDown();
  }

  // One request of a standard user's process on a read-only handle; the error, ERROR_SUCCESS when it succeeded.
  DWORD request(ULONG code, void* input, DWORD inputBytes, void* output, DWORD outputBytes) {
    DWORD error = ERROR_SUCCESS;
    testkit::runIn(mUser, [&] {
      HANDLE handle = CreateFileW(mPath.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
      ASSERT_NE(handle, INVALID_HANDLE_VALUE);
      DWORD bytes = 0;
      if (!DeviceIoControl(handle, code, input, inputBytes, output, outputBytes, &bytes, nullptr)) {
        error = GetLastError();
      }
      CloseHandle(handle);
    });
    return error;
  }

  std::u16string mPath;
  std::shared_ptr<machine::Process> mUser = machine::Process::create(machine::Process::Token::standardUser);
};

TEST_F(StatusPacketSystemTest, SubCode31ReadsOnePacketOfTheStatusEndpoint) {
  DispatchRecord record{};
  record.mCode = 31;
  DispatchRecord answer{};
  ASSERT_EQ(request(VLIOCTL_DISPATCH, &record, sizeof record, &answer, sizeof answer), ERROR_SUCCESS) << log();
  EXPECT_EQ(answer.word(1), 0u);
  EXPECT_EQ(answer.word(2), 3u);
  EXPECT_EQ(answer.mPayload[8], 0x21);
  EXPECT_EQ(answer.mPayload[10], 0x65);
}

// The HID request reads one byte of the same endpoint: {status 0, the first report byte}.
TEST_F(StatusPacketSystemTest, TheHidRequestReadsOneReportByte) {
  BYTE answer[8];
  std::memset(answer, 0xEE, sizeof answer);
  ASSERT_EQ(request(VLIOCTL_HID_GET, answer, sizeof answer, answer, sizeof answer), ERROR_SUCCESS) << log();
  const BYTE expected[8] = {0, 0, 0, 0, 0x21, 0, 0, 0};
  EXPECT_EQ(std::memcmp(answer, expected, sizeof answer), 0);
}

}  // namespace
}  // namespace systest

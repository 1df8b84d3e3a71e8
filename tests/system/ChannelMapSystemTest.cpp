// The channel map of the Spanholt families through the property requests: a generation 1 device is sent each
// direction's route codes on its streaming interface, a generation 2 device never.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "SystemDevices.h"
#include "SystemMachine.h"
#include "UserClient.h"
#include "frame/VlIoctlCodes.h"
#include "hardware/FamilyModel.h"
#include "machine/Process.h"
#include "records/DispatchRecord.h"
#include "testing/MachineThreads.h"
#include "win32/DeviceIo.h"
#include "win32/Errors.h"
#include "win32/Handles.h"

namespace systest {
namespace {

// Plugs a device of a chosen family, sends one channel map record through a client and compares
// what the device's control log gained. A test calls plugFamily first, since it sets up the model,
// the device and the open client that the rest relies on; mapRequests then reads the log afresh at
// each call. TearDown closes the client before it unplugs the device.
class ChannelMapSystemTest : public SystemMachine {
 protected:
  void plugFamily(hardware::FamilyKey key) {
    mFamily = hardware::familyModel(key);
    const hardware::FamilyIdentity& identity = hardware::familyIdentity(key);
    bind(hardwareId(identity.idVendor, identity.idProduct));
    mDevice = plug(mFamily.device);
    ASSERT_EQ(manager().state(mDevice), pnp::DeviceState::started) << log();
    ASSERT_TRUE(mClient.open()) << log();
  }

  void TearDown() override {
    mClient.close();
    if (mDevice != nullptr) {
      unplug();
    }
    SystemMachine::TearDown();
  }

  // The channel-map requests the device received: wIndex and data.
  std::vector<std::pair<USHORT, std::vector<BYTE>>> mapRequests() const {
    std::vector<std::pair<USHORT, std::vector<BYTE>>> requests;
    for (const hardware::ControlRecord& record : mFamily.device->controlLog()) {
      // 0x41 is a host-to-device vendor request addressed to an interface, so wIndex tells the two
      // directions apart.
      if (record.setup.bmRequestType == 0x41 && record.setup.bRequest == 0x01 && record.setup.wValue == 0) {
        EXPECT_EQ(record.outcome, hardware::ControlOutcome::ack);
        requests.emplace_back(record.setup.wIndex, record.data);
      }
    }
    return requests;
  }

  static DispatchRecord mapRecord() {
    DispatchRecord record;
    record.mCode = 44;
    std::memset(record.mPayload, 0, sizeof record.mPayload);
    // Words 1 to 8 make up the first request and words 9 to 16 the second, one byte per word;
    // those not set below go out as 0xFF.
    for (std::size_t i = 1; i <= 16; ++i) {
      record.setWord(i, 0xFF);
    }
    record.setWord(1, 0xA1);
    record.setWord(2, 0xA0);
    // Wider than a byte on purpose: 0x121 comes back in the record as 0x21 and is sent as 0x21.
    record.setWord(9, 0x121);
    record.setWord(10, 0x20);
    return record;
  }

  hardware::FamilyModel mFamily;
  PDEVICE_OBJECT mDevice = nullptr;
  UserClient mClient;
};

TEST_F(ChannelMapSystemTest, AGenerationOneDeviceIsSentEachDirectionsMap) {
  plugFamily(hardware::FamilyKey::spanholt1);
  // Counted after the plug, so that requests from the device's start don't disturb the indexes
  // below.
  const std::size_t before = mapRequests().size();
  DispatchRecord record = mapRecord();
  ASSERT_EQ(mClient.dispatch(record), ERROR_SUCCESS) << log();
  EXPECT_EQ(record.word(9), 0x21u);
  const auto requests = mapRequests();
  ASSERT_EQ(requests.size(), before + 2) << log();
  EXPECT_EQ(requests[before].second, (std::vector<BYTE>{0xA1, 0xA0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(requests[before + 1].second, (std::vector<BYTE>{0x21, 0x20, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
  EXPECT_NE(requests[before].first, requests[before + 1].first);
  // The log shows the eight bytes last first: A1 A0 FF... reads as FF...A0A1.
  EXPECT_NE(log().find("Write Pellar4 ChannelMapIn:FFFFFFFFFFFFA0A1 length:8 bytes"), std::string::npos);

  // The stored map again: no request.
  DispatchRecord same = mapRecord();
  ASSERT_EQ(mClient.dispatch(same), ERROR_SUCCESS);
  EXPECT_EQ(mapRequests().size(), before + 2);
}

TEST_F(ChannelMapSystemTest, AGenerationTwoDeviceIsNeverSentAMap) {
  plugFamily(hardware::FamilyKey::spanholt2);
  DispatchRecord record = mapRecord();
  ASSERT_EQ(mClient.dispatch(record), ERROR_SUCCESS) << log();
  EXPECT_EQ(record.word(1), 0xA1u);
  // Looks at the whole log, so a map sent while the device started would fail here too.
  EXPECT_TRUE(mapRequests().empty());
}

}  // namespace
}  // namespace systest

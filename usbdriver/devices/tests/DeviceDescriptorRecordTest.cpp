/*
 * Feeds hand-built USB device descriptors to DeviceDescriptorRecord::parse and checks the stored
 * fields as well as the device that a DeviceIdentity made from the record matches. The cases share
 * one 18-byte descriptor and change only the bytes they are about. A refused descriptor must leave
 * nothing behind, so that family checks on the resulting identity answer false.
 */
#include "records/DeviceDescriptorRecord.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

#include "devices/DeviceNames.h"
#include "devices/DeviceTable.h"

namespace {

// Two-byte fields go in low byte first: a vendor of 0x1234 would become 0x34, 0x12.
std::vector<std::uint8_t> deviceDescriptor(const DeviceIdentity& identity) {
  return {18,
          1,
          0x00,
          0x02,
          0xEF,
          0x02,
          0x01,
          64,
          static_cast<std::uint8_t>(identity.idVendor),
          static_cast<std::uint8_t>(identity.idVendor >> 8),
          static_cast<std::uint8_t>(identity.idProduct),
          static_cast<std::uint8_t>(identity.idProduct >> 8),
          static_cast<std::uint8_t>(identity.bcdDevice),
          static_cast<std::uint8_t>(identity.bcdDevice >> 8),
          1,
          2,
          3,
          1};
}

bool isAllZero(const DeviceDescriptorRecord& record) {
  const std::array<std::uint8_t, sizeof(record)> zero{};
  return std::memcmp(&record, zero.data(), sizeof(record)) == 0;
}

TEST(DeviceDescriptorRecord, ParsesTheFieldsLittleEndian) {
  const DeviceIdentity identity = identityOf(DeviceLabels::TQ481, 0x0123);
  DeviceDescriptorRecord record;
  ASSERT_TRUE(record.parse(deviceDescriptor(identity)));
  EXPECT_EQ(record.bcdUSB, 0x0200);
  EXPECT_EQ(record.bDeviceClass, 0xEF);
  EXPECT_EQ(record.bDeviceSubClass, 0x02);
  EXPECT_EQ(record.bDeviceProtocol, 0x01);
  EXPECT_EQ(record.bMaxPacketSize0, 64);
  EXPECT_EQ(record.iManufacturer, 1);
  EXPECT_EQ(record.iProduct, 2);
  EXPECT_EQ(record.iSerialNumber, 3);
  EXPECT_EQ(record.bNumConfigurations, 1);
  EXPECT_TRUE(DeviceIdentity(record).isDevice(DeviceLabels::TQ481, 0x0123));
  EXPECT_TRUE(DeviceIdentity(record).isZelm192Device());
}

TEST(DeviceDescriptorRecord, RefusedDescriptorsLeaveTheRecordClear) {
  const std::vector<std::uint8_t> good = deviceDescriptor(identityOf(DeviceLabels::TQ481));
  // Each variant has its own reason for refusal: a length byte of 17, type 2 instead of 1, and 17
  // bytes of data whose length byte still says 18.
  std::vector<std::uint8_t> shortLength = good;
  shortLength[0] = 17;
  std::vector<std::uint8_t> configurationType = good;
  configurationType[1] = 2;
  const std::vector<std::uint8_t> truncated(good.begin(), good.begin() + 17);
  for (const std::vector<std::uint8_t>& bytes : {shortLength, configurationType, truncated}) {
    DeviceDescriptorRecord record;
    // Filling the record first matters: the zero check below then shows that a refusal erases the
    // earlier result, not merely that nothing was written.
    ASSERT_TRUE(record.parse(good));
    EXPECT_FALSE(record.parse(bytes));
    EXPECT_TRUE(isAllZero(record));
    EXPECT_FALSE(DeviceIdentity(record).isTrellisCompatible());
    EXPECT_FALSE(DeviceIdentity(record).isZelmDevice());
  }
}

TEST(DeviceDescriptorRecord, ALongerDescriptorStillParses) {
  std::vector<std::uint8_t> longer = deviceDescriptor(identityOf(DeviceKeys::V01));
  // The length byte agrees with the data, 18 + 2 = 20, so only the extra length is on trial.
  longer[0] = 20;
  longer.push_back(0xAA);
  longer.push_back(0xBB);
  DeviceDescriptorRecord record;
  EXPECT_TRUE(record.parse(longer));
  EXPECT_TRUE(DeviceIdentity(record).is(DeviceKeys::V01));
}

}  // namespace

/*
 * Sends control requests to a device model and checks the answers of the handlers that the control
 * table installs on it: sampling rates, a vendor reset, the identity, the name and the firmware
 * version. Requests go through the fixture's in and out to the model, which finds the handler; the
 * table is then asked for the state the handler left behind. Model and table live through all
 * steps of one test, so a bus reset, a cleared log or a second install changes what the later
 * steps see.
 */
#include "hardware/DeviceControlTable.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "hardware/DescriptorBuilder.h"
#include "usbspec/UsbAudio.h"

namespace {

using namespace hardware;
using Bytes = std::vector<BYTE>;

inline constexpr UCHAR kVendorIn = 0xC0;
inline constexpr UCHAR kVendorOut = 0x40;
inline constexpr UCHAR kIsochIn = 0x84;
inline constexpr UCHAR kClockId = 0x29;

class DeviceControlTableTest : public ::testing::Test {
 protected:
  // The model is built first because install hangs its handlers on it. The one audio interface is
  // enough here, since these tests send control requests and no stream data.
  DeviceControlTableTest()
      : model(DeviceDescriptors::of(deviceDescriptor(0xF123, 0x0042, 0x0100),
                                    {DescriptorBuilder().interfaceDescriptor(0, 0, USB_DEVICE_CLASS_AUDIO).bytes()})) {
    DeviceControlSettings settings;
    settings.rates = {44100, 48000, 96000};
    settings.identity = {1, 2, 3, 4, 5, 6, 7, 8};
    settings.name = "Spanholt Two";
    settings.firmware = {3, 2, 47, 0, 9};
    settings.resetReturnMs = 750;
    table = DeviceControlTable::install(model, settings);
  }

  ControlAnswer out(UCHAR type, UCHAR request, USHORT value, USHORT index, const Bytes& data) {
    return model.control(controlOut(type, request, value, index, data));
  }
  ControlAnswer in(UCHAR type, UCHAR request, USHORT value, USHORT index, USHORT length) {
    return model.control(controlIn(type, request, value, index, length));
  }

  UsbDeviceModel model;
  std::shared_ptr<DeviceControlTable> table;
};

TEST_F(DeviceControlTableTest, SetsAndGetsTheRateOfAnEndpointAndOfAClockSourceInTheirOwnForms) {
  // A class 2 clock source is addressed by its id in the high byte of wIndex, with interface
  // number 0 in the low byte: 0x2900.
  const USHORT clockIndex = kClockId << 8;
  // The rate is sent just as it stands, because its length is part of the test: three bytes for an
  // endpoint, four for a clock source.
  struct Case {
    const char* name;
    UCHAR setType;
    UCHAR getType;
    USHORT index;
    Bytes rate;
    ControlOutcome outcome;
  };
  const Case cases[] = {
      {"class 1 endpoint",
       USB_AUDIO_REQUEST_SET_ENDPOINT,
       USB_AUDIO_REQUEST_GET_ENDPOINT,
       kIsochIn,
       {0x44, 0xAC, 0x00},
       ControlOutcome::ack},
      {"class 2 clock",
       USB_AUDIO_REQUEST_SET_INTERFACE,
       USB_AUDIO_REQUEST_GET_INTERFACE,
       clockIndex,
       {0x00, 0x77, 0x01, 0x00},
       ControlOutcome::ack},
      {"class 1 too short",
       USB_AUDIO_REQUEST_SET_ENDPOINT,
       USB_AUDIO_REQUEST_GET_ENDPOINT,
       kIsochIn,
       {0x44, 0xAC},
       ControlOutcome::stall},
      {"class 2 in the class 1 form",
       USB_AUDIO_REQUEST_SET_INTERFACE,
       USB_AUDIO_REQUEST_GET_INTERFACE,
       clockIndex,
       {0x00, 0x77, 0x01},
       ControlOutcome::stall},
      {"a rate the device lacks",
       USB_AUDIO_REQUEST_SET_ENDPOINT,
       USB_AUDIO_REQUEST_GET_ENDPOINT,
       kIsochIn,
       {0x80, 0x3E, 0x00},
       ControlOutcome::stall},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new table for each case keeps an accepted rate, such as the clock's 96000, from showing up
    // in the cases after it.
    DeviceControlSettings fresh;
    fresh.rates = {44100, 48000, 96000};
    table = DeviceControlTable::install(model, fresh);  // the newest handlers answer, at 48000 Hz
    const ControlAnswer set = out(c.setType, USB_AUDIO_SET_CUR, USB_AUDIO_SAMPLING_FREQ_CONTROL, c.index, c.rate);
    EXPECT_EQ(set.outcome, c.outcome);
    // Asks for 8 bytes although a rate has 3 or 4: the answer must have the length of its own
    // form, not that of the request.
    const ControlAnswer get = in(c.getType, USB_AUDIO_GET_CUR, USB_AUDIO_SAMPLING_FREQ_CONTROL, c.index, 8);
    ASSERT_EQ(get.outcome, ControlOutcome::ack);
    Bytes expected = c.rate;
    if (c.outcome != ControlOutcome::ack) {
      // A refused rate must leave the 48000 Hz of the new table untouched: 0xBB80, in three bytes
      // for the endpoint and in four for the clock.
      expected = c.index == kIsochIn ? Bytes{0x80, 0xBB, 0x00} : Bytes{0x80, 0xBB, 0x00, 0x00};
    }
    EXPECT_EQ(get.data, expected);
  }
  EXPECT_EQ(table->endpointRate(kIsochIn), 48000u);
  EXPECT_EQ(table->endpointRate(0x05), 48000u) << "another endpoint keeps its rate";
}

TEST_F(DeviceControlTableTest, RecordsTheFormOfEachRateRequest) {
  // Clearing first lets the records below be counted and indexed from this test's own two
  // requests.
  model.clearControlLog();
  out(USB_AUDIO_REQUEST_SET_ENDPOINT, USB_AUDIO_SET_CUR, USB_AUDIO_SAMPLING_FREQ_CONTROL, kIsochIn, {0x00, 0x77, 0x01});
  out(USB_AUDIO_REQUEST_SET_INTERFACE, USB_AUDIO_SET_CUR, USB_AUDIO_SAMPLING_FREQ_CONTROL, kClockId << 8,
      {0x44, 0xAC, 0x00, 0x00});
  // Endpoint and clock source keep separate rates: the second request must not disturb the 96000
  // set by the first.
  EXPECT_EQ(table->endpointRate(kIsochIn), 96000u);
  EXPECT_EQ(table->clockRate(kClockId), 44100u);
  const std::vector<ControlRecord> log = model.controlLog();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].setup.bmRequestType, USB_AUDIO_REQUEST_SET_ENDPOINT);
  EXPECT_EQ(log[0].setup.wIndex, kIsochIn);
  EXPECT_EQ(log[0].data, (Bytes{0x00, 0x77, 0x01}));
  EXPECT_EQ(log[1].setup.bmRequestType, USB_AUDIO_REQUEST_SET_INTERFACE);
  EXPECT_EQ(log[1].setup.wIndex, kClockId << 8);
  EXPECT_EQ(log[1].data.size(), 4u);
}

TEST_F(DeviceControlTableTest, AResetRequestIsAcknowledgedThenTheDeviceDropsOffTheBus) {
  for (const UCHAR request : {UCHAR{'R'}, UCHAR{'r'}}) {
    // The first round leaves the device off the bus, so it has to be brought back before it can
    // acknowledge the second request letter.
    model.busReset();
    std::optional<ULONG> returnAfter;
    model.setBusHook([&](std::optional<ULONG> after) { returnAfter = after; });
    EXPECT_EQ(out(kVendorOut, request, 0, 0, {}).outcome, ControlOutcome::ack);
    // The hook receives the return delay that the fixture put into resetReturnMs.
    EXPECT_EQ(returnAfter, 750u);
    EXPECT_TRUE(model.isOffBus());
    // A device off the bus does not even stall: a request it otherwise knows ends in
    // notResponding.
    EXPECT_EQ(in(kVendorIn, 0x56, 0, 0, 15).outcome, ControlOutcome::notResponding);
  }
  EXPECT_EQ(table->resets(), 2u);
  model.busReset();
  EXPECT_EQ(out(kVendorOut, 'R', 1, 0, {}).outcome, ControlOutcome::stall) << "only value 0 and index 0 reset";
  EXPECT_FALSE(model.isOffBus());
}

TEST_F(DeviceControlTableTest, AnswersTheIdentityTheNameAndTheFirmwareVersion) {
  EXPECT_EQ(in(kVendorIn, 0x00, 0, 0, 8).data, (Bytes{1, 2, 3, 4, 5, 6, 7, 8}));
  const ControlAnswer name = in(kVendorIn, 0x01, 0, 0, 32);
  // The answer fills the 32 bytes asked for, with a terminator after the 12 characters of the
  // name.
  ASSERT_EQ(name.data.size(), 32u);
  EXPECT_EQ(std::string(name.data.begin(), name.data.begin() + 12), "Spanholt Two");
  EXPECT_EQ(name.data[12], 0);

  // The name ends at its first zero, so the x behind it is dropped.
  const Bytes renamed = {'N', 'e', 'w', 0, 'x'};
  EXPECT_EQ(out(kVendorOut, 0x01, 0, 0, renamed).outcome, ControlOutcome::ack);
  EXPECT_EQ(table->name(), "New");
  EXPECT_EQ(in(kVendorIn, 0x01, 0, 0, 4).data, (Bytes{'N', 'e', 'w', 0}));
  // A name that is too long is acknowledged and cut to 31 characters, not refused.
  EXPECT_EQ(out(kVendorOut, 0x01, 0, 0, Bytes(40, 'A')).outcome, ControlOutcome::ack);
  EXPECT_EQ(table->name(), std::string(31, 'A')) << "a name keeps its terminator in 32 bytes";

  // Asking for 15 bytes yields just the 5 of the version; asking for 3 yields the first 3.
  EXPECT_EQ(in(kVendorIn, 0x56, 0, 0, 15).data, (Bytes{3, 2, 47, 0, 9}));
  EXPECT_EQ(in(kVendorIn, 0x56, 0, 0, 3).data, (Bytes{3, 2, 47}));
}

}  // namespace

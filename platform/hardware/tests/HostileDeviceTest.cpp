/*
 * Checks how a byte string becomes a scripted USB device model. HostileDeviceWriter serialises a
 * family key, a removal time and optional records, and decode turns those bytes into a
 * HostileDevice whose family.device then answers control requests and IN transfers. The tests
 * cover the round trip of descriptors, malformed bytes, and rules laid over the family's own
 * behaviour. Rules keep a position as they are used, so the order and number of calls made on a
 * device decide what each expectation sees.
 */
#include "hardware/HostileDevice.h"

#include <gtest/gtest.h>

#include <vector>

#include "hardware/ConfigurationLayout.h"
#include "hardware/ControlRequest.h"

namespace {

using namespace hardware;
using Bytes = std::vector<BYTE>;

inline constexpr UCHAR kVendorIn = 0xC0;

HostileDevice decode(const Bytes& bytes) {
  return decodeHostileDevice(bytes);
}

// A family written as records decodes to that family with the same descriptors, and its identity.
TEST(HostileDevice, AFamilyWrittenAsRecordsDecodesToItsOwnDescriptors) {
  for (const FamilyKey key :
       {FamilyKey::classCompliant, FamilyKey::classCompliant2, FamilyKey::bulkPlatform, FamilyKey::zelm192}) {
    const DeviceDescriptors original = familyShape(key).descriptors;
    const HostileDevice device = decode(HostileDeviceWriter(key, 90).descriptorsOf(original).bytes());
    EXPECT_EQ(device.family.key, key);
    EXPECT_EQ(device.removalMs, 90u);
    EXPECT_EQ(device.family.device->descriptors().device, original.device);
    EXPECT_EQ(device.family.device->descriptors().configurations, original.configurations);
    EXPECT_EQ(device.family.device->descriptors().strings, original.strings);
    EXPECT_EQ(device.vendor(), familyIdentity(key).idVendor);
    EXPECT_EQ(device.product(), familyIdentity(key).idProduct);
    // Only bulkPlatform may fill bulk; for the other three keys the pointer has to be null.
    EXPECT_EQ(device.bulk != nullptr, key == FamilyKey::bulkPlatform);
  }
}

// Any bytes decode: cut records, lengths beyond the end, unknown tags and oversized parts are bounded or dropped.
TEST(HostileDevice, AnyBytesDecodeWithinBounds) {
  struct Case {
    const char* name;
    Bytes bytes;
  };
  // Three leading bytes come before the records, and each record is a tag, a two-byte length with
  // its low byte first, and that many bytes. The length 0xFF, 0x7F is 0x7FFF, and the resize
  // supplies exactly that many, so this case tests the size bound and not a cut record.
  Bytes huge{0x01, 0xFF, 0xFF, 0x02, 0xFF, 0x7F};
  huge.resize(huge.size() + 0x7FFF, 0x09);
  const Case cases[] = {
      {"empty", {}},
      {"family only", {0x2D}},
      {"record cut in its length", {0x01, 0x00, 0x00, 0x02, 0x05}},
      {"length beyond the end", {0x00, 0x10, 0x00, 0x01, 0xFF, 0xFF, 0x12, 0x01}},
      {"unknown tags", {0x00, 0x00, 0x00, 0xEE, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00}},
      {"empty rules", {0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x05, 0x00, 0x00, 0x06, 0x00, 0x00, 0x07, 0x00, 0x00}},
      {"oversized configuration", huge},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    const HostileDevice device = decode(test.bytes);
    EXPECT_LE(device.removalMs, HostileDevice::kMaxRemovalMs);
    EXPECT_LE(device.family.device->descriptors().device.size(), 64u);
    for (const Bytes& configuration : device.family.device->descriptors().configurations) {
      EXPECT_LE(configuration.size(), 2048u);
    }
    EXPECT_NE(device.iso, nullptr);
  }
}

// A control rule answers before the family, its answers in turn and the last one from then on.
TEST(HostileDevice, AControlRuleAnswersInTurnThenKeepsItsLast) {
  // The two empty fields put no condition on the request. The answers are used up in order, one
  // per matching request.
  const HostileControlRule rule{
      {kVendorIn, 0x56, std::nullopt, std::nullopt},
      {{HostileControlRule::Outcome::stall, {}}, {HostileControlRule::Outcome::ack, {1, 2, 3}}}};
  const HostileDevice device = decode(HostileDeviceWriter(FamilyKey::classCompliant2, 0).control(rule).bytes());
  const ControlRequest firmware = controlIn(kVendorIn, 0x56, 0, 0, 16);
  EXPECT_EQ(device.family.device->control(firmware).outcome, ControlOutcome::stall);
  // The stall was the first answer, so these are the second and third matching requests; the third
  // shows that the last answer stays in force.
  for (int call = 0; call < 2; ++call) {
    const ControlAnswer answer = device.family.device->control(firmware);
    EXPECT_EQ(answer.outcome, ControlOutcome::ack);
    EXPECT_EQ(answer.data, (Bytes{1, 2, 3}));
  }
  EXPECT_EQ(device.family.device->control(controlIn(kVendorIn, 0x00, 0, 0, 8)).data.size(), 8u)
      << "other requests reach the family";
}

// A leaveBus answer takes the device off the bus; the bus hook hears when it comes back.
TEST(HostileDevice, ALeaveBusAnswerDropsTheDeviceOffTheBus) {
  const HostileControlRule rule{{std::nullopt, 0x0B, std::nullopt, std::nullopt},
                                {{HostileControlRule::Outcome::leaveBus, {5}}}};
  const HostileDevice device = decode(HostileDeviceWriter(FamilyKey::classCompliant, 0).control(rule).bytes());
  std::optional<ULONG> returnMs;
  // The hook must be in place before the request, because returnMs is read straight after it. Here
  // the answer's byte 5 reaches the hook as 20.
  device.family.device->setBusHook([&](std::optional<ULONG> after) { returnMs = after; });
  EXPECT_EQ(device.family.device->control(controlOut(0x01, 0x0B, 1, 1)).outcome, ControlOutcome::notResponding);
  EXPECT_TRUE(device.family.device->isOffBus());
  EXPECT_EQ(returnMs, std::optional<ULONG>(20));
}

// Endpoint rules script the transactions they cover; the others reach the family's stream.
TEST(HostileDevice, EndpointRulesScriptTheirTransactionsOnly) {
  // Covers calls 1 and 2, counted from zero, with 5 bytes each; the stall rule below covers call 3
  // alone. Calls 0 and 4 match neither.
  const HostileEndpointRule packets{0x81, EndpointOutcome::done, 1, 2, 5, {0xAB, 0xCD}};
  const HostileEndpointRule stall{0x81, EndpointOutcome::stall, 3, 1, 0, {}};
  const HostileDevice device =
      decode(HostileDeviceWriter(FamilyKey::classCompliant, 0).endpoint(packets).endpoint(stall).bytes());
  UsbDeviceModel& model = *device.family.device;
  model.busReset();
  ASSERT_EQ(model.control(controlOut(0x00, USB_REQUEST_SET_CONFIGURATION, 1, 0)).outcome, ControlOutcome::ack);
  const ConfigurationLayout* layout = model.configurationLayout(1);
  ASSERT_NE(layout, nullptr);
  for (const InterfaceLayout& setting : layout->interfaces()) {
    for (const USB_ENDPOINT_DESCRIPTOR& endpoint : setting.endpoints) {
      // Once 0x81 is active no further alternate is selected, so a later setting cannot replace
      // the one just chosen.
      if (endpoint.bEndpointAddress == 0x81 && !model.activeEndpoint(0x81)) {
        model.control(controlOut(0x01, USB_REQUEST_SET_INTERFACE, setting.alternate, setting.number));
      }
    }
  }
  ASSERT_TRUE(model.activeEndpoint(0x81));
  Bytes buffer(64, 0);
  // One transaction value serves all five calls, so the rules must count calls, not frame numbers.
  const EndpointTransaction transaction{0x81, 10, 0};
  std::vector<EndpointResult> results;
  for (int n = 0; n < 5; ++n) {
    results.push_back(model.transferIn(transaction, buffer));
    if (n == 1) {
      // Later calls write into the same buffer, so the contents are checked right after call 1.
      // The two-byte pattern repeats and is cut at 5 bytes.
      EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 5), (Bytes{0xAB, 0xCD, 0xAB, 0xCD, 0xAB}));
    }
  }
  EXPECT_EQ(results[1].bytes, 5u);
  EXPECT_EQ(results[2].bytes, 5u);
  EXPECT_EQ(results[3].outcome, EndpointOutcome::stall);
}

}  // namespace

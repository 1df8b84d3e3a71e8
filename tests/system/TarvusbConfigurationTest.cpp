// The configuration tarvusb selects at start: catalogue families plugged and started through the plug and play
// manager, a device whose configuration total changes between reads, and a refused selection.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ProbeEntry.h"
#include "SystemDevices.h"
#include "SystemMachine.h"
#include "hardware/FamilyModel.h"
#include "machine/LogSink.h"
#include "machine/Registry.h"
#include "usb/UsbdStatus.h"
#include "usbspec/UsbDescriptors.h"

namespace systest {
namespace {

const std::u16string kServiceKey = u"\\REGISTRY\\Machine\\System\\CurrentControlSet\\Services\\tarvusbprobe";

std::optional<ULONG> serviceDword(std::u16string_view name) {
  auto key = machine::Registry::instance().open(kServiceKey);
  machine::RegistryValue value;
  if (key == nullptr || key->queryValue(name, value) != machine::RegistryStatus::ok || value.data.size() != 4) {
    return std::nullopt;
  }
  ULONG result = 0;
  std::memcpy(&result, value.data.data(), sizeof result);
  return result;
}

constexpr char kProbe[] = "tarvusbprobe";
// Endpoint addresses of the model's feedback, keep-alive, isochronous IN and OUT, interrupt IN and OUT, bulk IN
// and OUT pipes (0: none).
using StreamPipes = std::array<UCHAR, 8>;
using ProbeStreamPipes = NTSTATUS (*)(PDEVICE_OBJECT functionDevice, UCHAR* addresses, ULONG count);
using ProbeDeviceTexts = NTSTATUS (*)(PDEVICE_OBJECT functionDevice, char* texts, ULONG size);
constexpr ULONG kDeviceTextBytes = 256;

class TarvusbConfigurationTest : public SystemMachine {
 protected:
  void SetUp() override {
    SystemMachine::SetUp();
    manager().installDriver(kProbe, TARVUSB_PROBE_IMAGE);
  }

  PDEVICE_OBJECT plugFamily(const hardware::FamilyModel& family) {
    const hardware::FamilyIdentity& identity = hardware::familyIdentity(family.key);
    bind(hardwareId(identity.idVendor, identity.idProduct), kProbe);
    return plug(family.device);
  }

  // Read in the loaded probe driver.
  StreamPipes streamPipes(PDEVICE_OBJECT physicalDevice) {
    StreamPipes pipes{};
    const auto call = probeEntry<ProbeStreamPipes>("tarvusbProbeStreamPipes");
    if (call != nullptr) {
      EXPECT_EQ(call(manager().topOf(physicalDevice), pipes.data(), pipes.size()), STATUS_SUCCESS);
    }
    return pipes;
  }

  // The manufacturer, product and serial-number texts the model read at start.
  std::array<std::string, 3> deviceTexts(PDEVICE_OBJECT physicalDevice) {
    std::array<std::string, 3> texts;
    const auto call = probeEntry<ProbeDeviceTexts>("tarvusbProbeDeviceTexts");
    std::vector<char> bytes(3 * kDeviceTextBytes, 'x');
    if (call != nullptr) {
      EXPECT_EQ(call(manager().topOf(physicalDevice), bytes.data(), static_cast<ULONG>(bytes.size())), STATUS_SUCCESS);
    }
    for (std::size_t i = 0; i < texts.size(); ++i) {
      const char* text = bytes.data() + i * kDeviceTextBytes;
      texts[i].assign(text, strnlen(text, kDeviceTextBytes));
    }
    return texts;
  }
};

struct FamilyCase {
  hardware::FamilyKey key;
  UCHAR configurationValue;
  UCHAR outInterface, outAlternate;
  UCHAR inInterface, inAlternate;
  StreamPipes pipes;
};

// What each family's settings select at start, and the streaming pipes its model gets.
TEST_F(TarvusbConfigurationTest, FamiliesStartWithTheirInterfacesAndPipes) {
  // Pipes: feedback, keep-alive, isochronous IN, OUT, interrupt IN, OUT, bulk IN, OUT.
  const FamilyCase cases[] = {
      {hardware::FamilyKey::classCompliant, 1, 1, 2, 2, 2, {0, 0, 0x82, 0x01, 0, 0, 0, 0}},
      {hardware::FamilyKey::spanholt1, 2, 1, 1, 0, 2, {0, 0, 0x81, 0x01, 0, 0, 0, 0}},
      {hardware::FamilyKey::spanholt2, 1, 2, 8, 1, 8, {0, 0, 0, 0, 0x81, 0x02, 0, 0}},
      {hardware::FamilyKey::zelm20, 1, 1, 1, 2, 1, {0, 0, 0x82, 0x01, 0, 0, 0, 0}},
      {hardware::FamilyKey::bulkPlatform, 1, 0, 1, 1, 1, {0, 0x03, 0, 0, 0, 0, 0x86, 0x02}},
      {hardware::FamilyKey::interruptStreaming, 1, 0, 1, 1, 1, {0, 0, 0, 0x01, 0, 0, 0x82, 0}},
  };
  for (const FamilyCase& c : cases) {
    SCOPED_TRACE(hardware::familyIdentity(c.key).device);
    machine::Registry::instance().open(kServiceKey)->deleteValue(u"LAST_CONFIG_RESULT");
    hardware::FamilyModel family = hardware::familyModel(c.key);
    const PDEVICE_OBJECT device = plugFamily(family);
    EXPECT_EQ(manager().state(device), pnp::DeviceState::started) << log();
    EXPECT_EQ(family.device->configurationValue(), c.configurationValue);
    EXPECT_EQ(family.device->alternateSetting(c.outInterface), c.outAlternate);
    EXPECT_EQ(family.device->alternateSetting(c.inInterface), c.inAlternate);
    EXPECT_EQ(streamPipes(device), c.pipes);
    EXPECT_EQ(serviceDword(u"LAST_CONFIG_RESULT"), 0u);
    EXPECT_EQ(serviceDword(u"LAST_CONFIG_RESULT_USBD"), 0u);
    unplug();
  }
}

struct ExpectedRequest {
  UCHAR requestType;
  UCHAR request;
  USHORT index;
};

// The family requests sent before the selection, in order, all ahead of SET_CONFIGURATION.
TEST_F(TarvusbConfigurationTest, FamilyRequestsComeBeforeTheSelection) {
  struct Case {
    hardware::FamilyKey key;
    std::vector<ExpectedRequest> requests;
  };
  const Case cases[] = {
      {hardware::FamilyKey::spanholt2, {{0xC1, 17, 1}, {0xC1, 17, 2}, {0xC1, 18, 1}, {0xC1, 18, 2}}},
      {hardware::FamilyKey::zelm20, {{0x22, 0x01, 0x81}, {0x22, 0x01, 0x02}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(hardware::familyIdentity(c.key).device);
    hardware::FamilyModel family = hardware::familyModel(c.key);
    plugFamily(family);
    std::vector<ExpectedRequest> sent;
    for (const hardware::ControlRecord& record : family.device->controlLog()) {
      if (record.setup.bmRequestType == 0x00 && record.setup.bRequest == USB_REQUEST_SET_CONFIGURATION) {
        break;
      }
      for (const ExpectedRequest& expected : c.requests) {
        if (record.setup.bmRequestType == expected.requestType && record.setup.bRequest == expected.request &&
            record.setup.wIndex == expected.index) {
          sent.push_back(expected);
        }
      }
    }
    ASSERT_EQ(sent.size(), c.requests.size());
    for (std::size_t i = 0; i < sent.size(); ++i) {
      EXPECT_EQ(sent[i].request, c.requests[i].request) << i;
      EXPECT_EQ(sent[i].index, c.requests[i].index) << i;
    }
    unplug();
  }
}

std::vector<BYTE> withTotalLength(std::vector<BYTE> bytes, USHORT total) {
  bytes[2] = static_cast<BYTE>(total & 0xFF);
  bytes[3] = static_cast<BYTE>(total >> 8);
  return bytes;
}

// The first read claims more than 1033 bytes; the second answers another total, larger than the buffer the
// first asked for or the set's own. The bytes used stay within what the device gave and the buffer holds.
TEST_F(TarvusbConfigurationTest, ASecondReadWithAnotherTotalIsBoundedByTheFirst) {
  constexpr USHORT kFirstTotal = 1500;
  for (USHORT secondTotal : {USHORT{4000}, USHORT{0}}) {
    SCOPED_TRACE(secondTotal);
    hardware::FamilyModel family = hardware::familyModel(hardware::FamilyKey::classCompliant);
    const std::vector<BYTE> set = family.device->descriptors().configurations.at(0);
    ASSERT_LT(set.size(), kFirstTotal);
    auto reads = std::make_shared<int>(0);
    family.device->onControl(
        {.requestType = 0x80, .request = USB_REQUEST_GET_DESCRIPTOR, .value = 0x0200, .index = std::nullopt},
        [set, secondTotal, reads](const hardware::ControlRequest& request) {
          std::vector<BYTE> answer;
          if ((*reads)++ == 0) {
            answer = withTotalLength(set, kFirstTotal);
            answer.resize(kFirstTotal);
          } else {
            answer = withTotalLength(set, secondTotal != 0 ? secondTotal : static_cast<USHORT>(set.size()));
          }
          answer.resize(std::min<std::size_t>(answer.size(), request.setup.wLength));
          return hardware::ControlAnswer::bytes(answer);
        });
    const PDEVICE_OBJECT device = plugFamily(family);
    EXPECT_EQ(manager().state(device), pnp::DeviceState::started) << log();
    std::vector<USHORT> lengths;
    for (const hardware::ControlRecord& record : family.device->controlLog()) {
      if (record.setup.bRequest == USB_REQUEST_GET_DESCRIPTOR && record.setup.wValue == 0x0200) {
        lengths.push_back(record.setup.wLength);
      }
    }
    EXPECT_EQ(lengths, (std::vector<USHORT>{1033, kFirstTotal}));
    EXPECT_EQ(family.device->configurationValue(), 1);
    EXPECT_EQ(family.device->alternateSetting(1), 2);
    unplug();
  }
}

// The three texts come from the string descriptors in US English; a refused string stays empty and a descriptor
// that claims more than it sent is read only as far as it came.
TEST_F(TarvusbConfigurationTest, StartReadsTheDeviceTextsBoundedByWhatCame) {
  hardware::FamilyModel family = hardware::familyModel(hardware::FamilyKey::classCompliant);
  const UCHAR productIndex = 2;
  const UCHAR serialIndex = 3;
  // bLength 255, but only "Kit" follows the header.
  family.device->onControl(
      {.requestType = 0x80, .request = USB_REQUEST_GET_DESCRIPTOR, .value = 0x0300 | productIndex, .index = 0x0409},
      [](const hardware::ControlRequest&) {
        return hardware::ControlAnswer::bytes({255, 3, 'K', 0, 'i', 0, 't', 0});
      });
  family.device->onControl(
      {.requestType = 0x80, .request = USB_REQUEST_GET_DESCRIPTOR, .value = 0x0300 | serialIndex, .index = 0x0409},
      [](const hardware::ControlRequest&) { return hardware::ControlAnswer::stall(); });
  const PDEVICE_OBJECT device = plugFamily(family);
  ASSERT_EQ(manager().state(device), pnp::DeviceState::started) << log();
  const std::array<std::string, 3> texts = deviceTexts(device);
  EXPECT_FALSE(texts[0].empty());
  EXPECT_EQ(texts[1], "Kit");
  EXPECT_EQ(texts[2], "");
  std::vector<USHORT> lengths;
  for (const hardware::ControlRecord& record : family.device->controlLog()) {
    if (record.setup.bRequest == USB_REQUEST_GET_DESCRIPTOR && (record.setup.wValue >> 8) == 3) {
      EXPECT_EQ(record.setup.wIndex, 0x0409);
      lengths.push_back(record.setup.wLength);
    }
  }
  EXPECT_EQ(lengths, (std::vector<USHORT>{514, 514, 514}));
  unplug();
}

// A refused selection fails the start and leaves its status and USBD status in the service key.
TEST_F(TarvusbConfigurationTest, ARefusedSelectionFailsTheStartAndKeepsItsResult) {
  hardware::FamilyModel family = hardware::familyModel(hardware::FamilyKey::classCompliant);
  family.device->onControl(
      {.requestType = 0x00, .request = USB_REQUEST_SET_CONFIGURATION, .value = std::nullopt, .index = std::nullopt},
      [](const hardware::ControlRequest&) { return hardware::ControlAnswer::stall(); });
  const PDEVICE_OBJECT device = plugFamily(family);
  EXPECT_NE(manager().state(device), pnp::DeviceState::started);
  EXPECT_EQ(family.device->configurationValue(), 0);
  const std::optional<ULONG> result = serviceDword(u"LAST_CONFIG_RESULT");
  ASSERT_TRUE(result.has_value());
  EXPECT_FALSE(NT_SUCCESS(static_cast<NTSTATUS>(*result)));
  EXPECT_EQ(serviceDword(u"LAST_CONFIG_RESULT_USBD"), static_cast<ULONG>(USBD_STATUS_STALL_PID));
  EXPECT_TRUE(machine::LogSink::instance().contains("Select configuration failed")) << log();
  unplug();
}

}  // namespace
}  // namespace systest

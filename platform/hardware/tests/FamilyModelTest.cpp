/*
 * Builds the model of each device family and examines it as a host would: it reads the descriptors
 * by control request, selects configurations and alternates, and then sends class and vendor
 * requests and stream data. The descriptor tests share helpers that fetch a configuration in one
 * or two reads and list what is wrong with its bytes. Endpoints carry data only after a
 * configuration and an alternate are selected, so the tests of roles and streams make those
 * requests first. Each test creates its own models, and state set in one does not reach another.
 */
#include "hardware/FamilyModel.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "hardware/ConfigurationLayout.h"
#include "usbspec/UsbAudio.h"

namespace {

using namespace hardware;
using Bytes = std::vector<BYTE>;

// Kept by hand: the loops over families see just what is listed here, so a new family must be
// added to be checked at all.
inline constexpr FamilyKey kAllFamilies[] = {
    FamilyKey::classCompliant,     FamilyKey::classCompliant2, FamilyKey::spanholt1,
    FamilyKey::spanholt2,          FamilyKey::kastro,          FamilyKey::bulkPlatform,
    FamilyKey::interruptStreaming, FamilyKey::zelm20,          FamilyKey::zelm192};
inline constexpr USHORT kFirstConfigurationRead = 1033;
inline constexpr UCHAR kStandardIn = 0x80;
inline constexpr UCHAR kVendorIn = 0xC0;
// 0xC1 is a vendor request to the host with an interface as its recipient; 0xC0 above has the
// device as recipient.
inline constexpr UCHAR kVendorInterfaceIn = 0xC1;

// Reads a little-endian word: bytes 09 04 give 0x0409. It does not check the range, so the caller
// must know that at + 1 is inside.
USHORT word(const Bytes& bytes, SIZE_T at) {
  return static_cast<USHORT>(bytes[at] | bytes[at + 1] << 8);
}

// Type and index share wValue: configuration 1 is 0x0201. wIndex names a language for strings
// alone, and not for string 0, which is itself the list of languages.
ControlAnswer getDescriptor(UsbDeviceModel& device, UCHAR type, UCHAR index, USHORT length) {
  return device.control(controlIn(kStandardIn, USB_REQUEST_GET_DESCRIPTOR, static_cast<USHORT>(type << 8 | index),
                                  type == USB_STRING_DESCRIPTOR_TYPE && index != 0 ? kLanguageUsEnglish : 0, length));
}

// The configuration read in two steps: 1033 bytes, then wTotalLength when that is larger.
Bytes readConfiguration(UsbDeviceModel& device, UCHAR index) {
  ControlAnswer answer = getDescriptor(device, USB_CONFIGURATION_DESCRIPTOR_TYPE, index, kFirstConfigurationRead);
  // wTotalLength occupies bytes 2 and 3, so an answer shorter than 4 bytes cannot say how much to
  // read.
  if (answer.outcome != ControlOutcome::ack || answer.data.size() < 4) {
    return {};
  }
  const USHORT total = word(answer.data, 2);
  // A set of exactly 1033 bytes is complete after the first read. For a larger one the second read
  // starts again from the beginning, so its answer replaces the first and is not appended.
  if (total > kFirstConfigurationRead) {
    answer = getDescriptor(device, USB_CONFIGURATION_DESCRIPTOR_TYPE, index, total);
  }
  return answer.data;
}

// The packet limits of USB 2.0 for each transfer type; a speed other than high is held to the
// full-speed limits. The default case stands for interrupt endpoints, because problemsOf refuses
// the control type before it asks.
USHORT largestPacket(UCHAR type, UsbSpeed speed) {
  switch (type) {
    case USB_ENDPOINT_TYPE_ISOCHRONOUS:
      return speed == UsbSpeed::high ? 1024 : 1023;
    case USB_ENDPOINT_TYPE_BULK:
      return speed == UsbSpeed::high ? 512 : 64;
    default:
      return speed == UsbSpeed::high ? 1024 : 64;
  }
}

// What a host would refuse in one configuration descriptor set; empty when it is valid USB.
std::vector<std::string> problemsOf(const Bytes& bytes, UsbSpeed speed) {
  std::vector<std::string> problems;
  // Notes a fault with its offset and lets the walk go on, so one run reports as many faults as
  // possible.
  const auto problem = [&](std::string text, SIZE_T at) { problems.push_back(text + " at " + std::to_string(at)); };
  // The size is tested first, as the bytes read after it exist only in a set of at least 9.
  // Without a valid header nothing further can be judged, so this is the one early return.
  if (bytes.size() < sizeof(USB_CONFIGURATION_DESCRIPTOR) || bytes[0] != 9 ||
      bytes[1] != USB_CONFIGURATION_DESCRIPTOR_TYPE) {
    return {"no configuration descriptor"};
  }
  if (word(bytes, 2) != bytes.size()) {
    problem("wTotalLength " + std::to_string(word(bytes, 2)) + " of " + std::to_string(bytes.size()), 2);
  }
  std::set<UCHAR> numbers;
  std::set<std::pair<UCHAR, UCHAR>> alternates;
  std::set<UCHAR> addresses;
  // Offset 0 belongs to the configuration header, so 0 can mean that no interface has been seen
  // yet.
  SIZE_T interfaceAt = 0;
  UCHAR declaredEndpoints = 0;
  UCHAR endpoints = 0;
  // The endpoints of an interface are known only when the next interface or the end of the set is
  // reached, so this runs at both places.
  const auto closeInterface = [&] {
    if (interfaceAt != 0 && endpoints != declaredEndpoints) {
      problem("bNumEndpoints " + std::to_string(declaredEndpoints) + " for " + std::to_string(endpoints), interfaceAt);
    }
  };
  SIZE_T at = bytes[0];
  while (at < bytes.size()) {
    const UCHAR length = bytes[at];
    // A length of 0 would keep the walk in place forever, and one beyond the rest would read
    // outside the set. Either way the next descriptor cannot be found, so the walk stops.
    if (length < 2 || length > bytes.size() - at) {
      problem("descriptor out of bounds", at);
      break;
    }
    if (bytes[at + 1] == USB_INTERFACE_DESCRIPTOR_TYPE) {
      // Has to come before the assignments below, which overwrite the previous interface's offset
      // and counts.
      closeInterface();
      if (length != sizeof(USB_INTERFACE_DESCRIPTOR)) {
        problem("interface length", at);
      }
      interfaceAt = at;
      declaredEndpoints = bytes[at + 4];
      endpoints = 0;
      // An address must be unique within one alternate only; other alternates of the same
      // interface commonly use it again.
      addresses.clear();
      numbers.insert(bytes[at + 2]);
      if (!alternates.insert({bytes[at + 2], bytes[at + 3]}).second) {
        problem("interface and alternate twice", at);
      }
    } else if (bytes[at + 1] == USB_ENDPOINT_DESCRIPTOR_TYPE) {
      ++endpoints;
      const UCHAR address = bytes[at + 2];
      const UCHAR type = bytes[at + 3] & USB_ENDPOINT_TYPE_MASK;
      const USHORT packet = word(bytes, at + 4);
      // An endpoint may have 7 bytes, or 9 in the audio class 1 form.
      if ((length != 7 && length != 9) || interfaceAt == 0) {
        problem("endpoint outside an interface or of a bad length", at);
      } else if ((address & 0x70) != 0 || (address & 0x0F) == 0 || !addresses.insert(address).second) {
        problem("endpoint address", at);
      } else if (type == USB_ENDPOINT_TYPE_CONTROL || (packet & 0xF800) != 0 || packet == 0 ||
                 packet > largestPacket(type, speed)) {
        problem("endpoint type or packet size " + std::to_string(packet), at);
      }
    }
    at += length;
  }
  // No interface descriptor follows the last one, so its endpoint count is compared here.
  closeInterface();
  // A set of numbers counts an interface once, however many alternates it has.
  if (numbers.size() != bytes[4]) {
    problem("bNumInterfaces", 4);
  }
  UCHAR expected = 0;
  // The set runs in ascending order, so a gap shows as a mismatch: with interfaces 0 and 2, number
  // 2 meets the expected 1.
  for (const UCHAR number : numbers) {
    if (number != expected++ || !alternates.contains({number, 0})) {
      problem("interface numbers not 0 to n - 1 with alternate 0", 4);
    }
  }
  return problems;
}

TEST(FamilyModel, EveryDescriptorSetIsValidUsbAndReportsTheFamilyIdentity) {
  for (const FamilyKey key : kAllFamilies) {
    FamilyModel model = familyModel(key);
    UsbDeviceModel& device = *model.device;
    SCOPED_TRACE(std::string(familyIdentity(key).device));
    const ControlAnswer descriptor = getDescriptor(device, USB_DEVICE_DESCRIPTOR_TYPE, 0, 18);
    ASSERT_EQ(descriptor.data.size(), 18u);
    // Vendor id, product id and release stand at offsets 8, 10 and 12 of the device descriptor,
    // and the number of configurations at 17.
    EXPECT_EQ(word(descriptor.data, 8), familyIdentity(key).idVendor);
    EXPECT_EQ(word(descriptor.data, 10), familyIdentity(key).idProduct);
    EXPECT_EQ(word(descriptor.data, 12), familyIdentity(key).bcdDevice);
    const UCHAR count = descriptor.data[17];
    ASSERT_EQ(count, device.descriptors().configurations.size());
    for (UCHAR index = 0; index < count; ++index) {
      const Bytes configuration = readConfiguration(device, index);
      EXPECT_EQ(configuration, device.descriptors().configurations[index]);
      // Comparing with an empty list, rather than testing for emptiness, makes a failure print the
      // faults themselves.
      EXPECT_EQ(problemsOf(configuration, device.speed()), std::vector<std::string>{});
      // Descriptors are requested by an index from 0, but a configuration is selected by its
      // value, which starts at 1.
      EXPECT_EQ(configuration[5], index + 1);
    }
    // String 0 is the language list; the other three are requested in US English.
    for (const UCHAR string : {0, 1, 2, 3}) {
      EXPECT_EQ(getDescriptor(device, USB_STRING_DESCRIPTOR_TYPE, string, 255).outcome, ControlOutcome::ack);
    }
  }
}

TEST(FamilyModel, ClassCompliantConfigurationNeedsTheSecondRead) {
  FamilyModel model = familyModel(FamilyKey::classCompliant);
  const ControlAnswer first =
      getDescriptor(*model.device, USB_CONFIGURATION_DESCRIPTOR_TYPE, 0, kFirstConfigurationRead);
  // The first read comes back full and names a larger total, which is what forces the second.
  ASSERT_EQ(first.data.size(), kFirstConfigurationRead);
  EXPECT_GT(word(first.data, 2), kFirstConfigurationRead);
  EXPECT_EQ(readConfiguration(*model.device, 0).size(), word(first.data, 2));
}

// Every role's endpoint becomes active once its interface takes the alternate that declares it, and
// carries the direction of its use.
TEST(FamilyModel, EveryRoleIsAnEndpointThatSetInterfaceActivates) {
  for (const FamilyKey key : kAllFamilies) {
    FamilyModel model = familyModel(key);
    UsbDeviceModel& device = *model.device;
    SCOPED_TRACE(std::string(familyIdentity(key).device));
    ASSERT_FALSE(model.roles.empty());
    for (const EndpointRole& role : model.roles) {
      // Selected anew for each role, because roles of one family may lie in different
      // configurations and selecting one puts its interfaces back to alternate 0.
      ASSERT_EQ(device.control(controlOut(0, USB_REQUEST_SET_CONFIGURATION, role.configurationValue, 0)).outcome,
                ControlOutcome::ack);
      const ConfigurationLayout* layout = device.configurationLayout(role.configurationValue);
      ASSERT_NE(layout, nullptr);
      const InterfaceLayout* holder = nullptr;
      for (const InterfaceLayout& candidate : layout->interfaces()) {
        for (const USB_ENDPOINT_DESCRIPTOR& endpoint : candidate.endpoints) {
          // Several alternates may declare the same address; the first one in descriptor order is
          // taken.
          if (candidate.number == role.interfaceNumber && endpoint.bEndpointAddress == role.address && !holder) {
            holder = &candidate;
          }
        }
      }
      ASSERT_NE(holder, nullptr) << "endpoint " << int(role.address);
      ASSERT_EQ(device.control(controlOut(1, USB_REQUEST_SET_INTERFACE, holder->alternate, holder->number)).outcome,
                ControlOutcome::ack);
      EXPECT_TRUE(device.activeEndpoint(role.address).has_value());
      // The uses that send to the host. Any other use counts as output, so a new input use must be
      // added here.
      const bool in = role.use == EndpointUse::audioIn || role.use == EndpointUse::feedback ||
                      role.use == EndpointUse::zvIn || role.use == EndpointUse::midiIn ||
                      role.use == EndpointUse::asyncIn || role.use == EndpointUse::status;
      // Bit 7 of an endpoint address is set for transfers to the host.
      EXPECT_EQ((role.address & 0x80) != 0, in) << "endpoint " << int(role.address);
      EXPECT_NE(model.endpoint(role.address), nullptr);
    }
  }
}

TEST(FamilyModel, SpanholtPacketsNameTheirChannelsAndReleases) {
  FamilyModel second = familyModel(FamilyKey::spanholt2);
  const ConfigurationLayout* layout = second.device->configurationLayout(1);
  ASSERT_NE(layout, nullptr);
  for (UCHAR alternate = 1; alternate <= 8; ++alternate) {
    for (const UCHAR number : {1, 2}) {
      const InterfaceLayout* found = layout->find(number, alternate);
      ASSERT_NE(found, nullptr);
      ASSERT_EQ(found->endpoints.size(), 1u);
      EXPECT_EQ(found->endpoints[0].bmAttributes, USB_ENDPOINT_TYPE_INTERRUPT);
      // The size grows by 56 bytes with each alternate: 88 for alternate 1, 480 for alternate 8.
      EXPECT_EQ(found->endpoints[0].wMaxPacketSize, 32 + 28 * 2 * alternate);
    }
  }
  EXPECT_EQ(familyIdentity(FamilyKey::spanholt2).bcdDevice, 0x0001);
  FamilyModel first = familyModel(FamilyKey::spanholt1);
  EXPECT_EQ(familyIdentity(FamilyKey::spanholt1).bcdDevice, 0x0003);
  ASSERT_EQ(first.device->descriptors().configurations.size(), 2u);
  const InterfaceLayout* headeredOut = first.device->configurationLayout(2)->find(1, 7);
  ASSERT_NE(headeredOut, nullptr);
  // 104 + 882 = 986 bytes, declared by alternate 7 in the second configuration.
  EXPECT_EQ(headeredOut->endpoints[0].wMaxPacketSize, 104 + 49 * 18);
}

TEST(FamilyModel, SamplingFrequencyGoesToTheEndpointOrTheClockSource) {
  FamilyModel class1 = familyModel(FamilyKey::classCompliant);
  const Bytes rate44100{0x44, 0xAC, 0x00};
  // The class 1 request goes to the endpoint itself: wIndex is its address and the rate has three
  // bytes, 0x00AC44 for 44100.
  EXPECT_EQ(
      class1.device->control(controlOut(USB_AUDIO_REQUEST_SET_ENDPOINT, USB_AUDIO_SET_CUR, 0x0100, 0x01, rate44100))
          .outcome,
      ControlOutcome::ack);
  EXPECT_EQ(class1.controls->endpointRate(0x01), 44100u);
  const Bytes rate32000{0x00, 0x7D, 0x00};
  // The request is well formed, so the stall is about the rate: 32000 is not one this model
  // offers.
  EXPECT_EQ(
      class1.device->control(controlOut(USB_AUDIO_REQUEST_SET_ENDPOINT, USB_AUDIO_SET_CUR, 0x0100, 0x01, rate32000))
          .outcome,
      ControlOutcome::stall);

  FamilyModel class2 = familyModel(FamilyKey::classCompliant2);
  const Bytes rate96000{0x00, 0x77, 0x01, 0x00};
  const USHORT clock = kClassCompliant2ClockId << 8;
  // The class 2 request goes to an interface, with the clock's id in the high byte of wIndex and a
  // rate of four bytes.
  EXPECT_EQ(
      class2.device->control(controlOut(USB_AUDIO_REQUEST_SET_INTERFACE, USB_AUDIO_SET_CUR, 0x0100, clock, rate96000))
          .outcome,
      ControlOutcome::ack);
  EXPECT_EQ(class2.controls->clockRate(kClassCompliant2ClockId), 96000u);
  const ControlAnswer read =
      class2.device->control(controlIn(USB_AUDIO_REQUEST_GET_INTERFACE, USB_AUDIO_GET_CUR, 0x0100, clock, 4));
  // Read back through the bus as well, so the stored rate and the answer's byte form are both
  // covered.
  EXPECT_EQ(read.data, rate96000);
}

TEST(FamilyModel, FeatureAndSelectorUnitsAnswerTheMixerRequests) {
  FamilyModel model = familyModel(FamilyKey::classCompliant);
  UsbDeviceModel& device = *model.device;
  // The unit id goes into the high byte of wIndex, with interface 0 in the low one. The value
  // holds the control in its high byte and the channel in its low one: 0x0201 is the volume of
  // channel 1.
  const auto in = [&](UCHAR request, USHORT value, UCHAR unit, USHORT length) {
    return device.control(controlIn(USB_AUDIO_REQUEST_GET_INTERFACE, request, value, unit << 8, length));
  };
  const auto out = [&](USHORT value, UCHAR unit, Bytes data) {
    return device.control(controlOut(USB_AUDIO_REQUEST_SET_INTERFACE, USB_AUDIO_SET_CUR, value, unit << 8, data))
        .outcome;
  };
  // Volumes are signed words in steps of 1/256 dB, low byte first: 00 F0 is 0xF000, or -16 dB.
  EXPECT_EQ(out(0x0201, 9, {0x00, 0xF0}), ControlOutcome::ack);
  EXPECT_EQ(in(USB_AUDIO_GET_CUR, 0x0201, 9, 2).data, (Bytes{0x00, 0xF0}));
  EXPECT_EQ(out(0x0202, 9, {0x00, 0x80}), ControlOutcome::ack);  // below the minimum: kept at it
  // -0x3C00 is -60 dB; the 0x8000 sent would be -128 dB as a plain number.
  EXPECT_EQ(model.units->volume(9, 2), -0x3C00);
  EXPECT_EQ(in(USB_AUDIO_GET_MAX, 0x0200, 9, 2).data, (Bytes{0x00, 0x00}));
  EXPECT_EQ(out(0x0203, 9, {0, 0}), ControlOutcome::stall);  // no third channel
  EXPECT_EQ(out(0x0100, 10, {1}), ControlOutcome::ack);
  EXPECT_TRUE(model.units->muted(10));
  EXPECT_EQ(in(USB_AUDIO_GET_CUR, 0x0100, 10, 1).data, Bytes{1});
  // A selector takes one byte, the number of the chosen input. Input 3 is refused because the
  // highest here is 2, which the maximum request confirms.
  EXPECT_EQ(out(0x0000, 8, {2}), ControlOutcome::ack);
  EXPECT_EQ(in(USB_AUDIO_GET_CUR, 0x0000, 8, 1).data, Bytes{2});
  EXPECT_EQ(out(0x0000, 8, {3}), ControlOutcome::stall);
  EXPECT_EQ(in(USB_AUDIO_GET_MAX, 0x0000, 8, 1).data, Bytes{2});
  EXPECT_EQ(out(0x0100, 12, {1}), ControlOutcome::stall);  // no such unit
}

TEST(FamilyModel, FamilyVendorRequestsAnswerOneByte) {
  FamilyModel spanholt = familyModel(FamilyKey::spanholt2);
  // Both requests are tried on both interfaces, since wIndex names the interface they are meant
  // for.
  for (const UCHAR request : {17, 18}) {
    for (const USHORT index : {1, 2}) {
      const ControlAnswer answer = spanholt.device->control(controlIn(kVendorInterfaceIn, request, 0, index, 1));
      EXPECT_EQ(answer.outcome, ControlOutcome::ack);
      EXPECT_EQ(answer.data, Bytes{0});
    }
  }
  FamilyModel zelm = familyModel(FamilyKey::zelm20);
  // Stored after the model was built, so the handler must look the value up at each request.
  zelm.inputSelect->store(0x04);
  EXPECT_EQ(zelm.device->control(controlIn(kVendorIn, 0x49, 0, 0, 1)).data, Bytes{0x04});
  // Every family keeps the register, the maker's bulk platform too.
  EXPECT_EQ(familyModel(FamilyKey::bulkPlatform).device->control(controlIn(kVendorIn, 0x49, 0, 0, 1)).data, Bytes{0});
}

TEST(FamilyModel, StreamingEndpointsCarryDataThroughTheirHooks) {
  FamilyModel model = familyModel(FamilyKey::bulkPlatform);
  UsbDeviceModel& device = *model.device;
  ASSERT_EQ(device.control(controlOut(0, USB_REQUEST_SET_CONFIGURATION, 1, 0)).outcome, ControlOutcome::ack);
  // Alternate 1 must be selected on both interfaces before the endpoints looked up below can be
  // used.
  for (const UCHAR number : {0, 1}) {
    ASSERT_EQ(device.control(controlOut(1, USB_REQUEST_SET_INTERFACE, 1, number)).outcome, ControlOutcome::ack);
  }
  const UCHAR out = model.role(EndpointUse::audioOut)->address;
  const UCHAR in = model.role(EndpointUse::audioIn)->address;
  Bytes taken;
  model.endpoint(out)->setConsumer([&](const EndpointTransaction&, std::span<const BYTE> data) {
    // The bytes are copied because the span is only a view of the transfer's data, and the
    // comparison comes after the transfer.
    taken.assign(data.begin(), data.end());
    return EndpointResult::done(data.size());
  });
  model.endpoint(in)->setProducer([](const EndpointTransaction&, std::span<BYTE> buffer) {
    buffer[0] = 0x5A;
    return EndpointResult::done(1);
  });
  const Bytes block{1, 2, 3};
  // The count reported to the host is the one the hook returned, here all 3 bytes of the block.
  EXPECT_EQ(device.transferOut({out, 10, 0}, block).bytes, 3u);
  EXPECT_EQ(taken, block);
  Bytes buffer(512);
  // The buffer offers 512 bytes, but the hook reports 1, which makes this a short transfer.
  EXPECT_EQ(device.transferIn({in, 10, 0}, buffer).bytes, 1u);
  EXPECT_EQ(buffer[0], 0x5A);
  const UCHAR keepAlive = model.role(EndpointUse::keepAlive)->address;
  // No hook is set here for the keep-alive endpoint; it still takes the whole transfer and adds it
  // to its byte count.
  EXPECT_EQ(device.transferOut({keepAlive, 10, 0}, Bytes(4)).bytes, 4u);
  EXPECT_EQ(model.endpoint(keepAlive)->bytes(), 4u);
}

}  // namespace

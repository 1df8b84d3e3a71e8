/*
 * Checks a USB device model through its public calls: control requests, endpoint transfers and the
 * queries on its state. Each test gets a new, unconfigured model holding two configurations, one
 * well formed and one broken on purpose. The helpers turn short argument lists into setup packets
 * for control(), and endpoint data comes from a QueuedSource or goes to a RecordingSink attached
 * by address. Most tests must select a configuration, and for the isochronous endpoint also an
 * alternate, before an endpoint answers. Selections, halts and the control log all live in the
 * model, so the steps within a test build on each other.
 */
#include "hardware/UsbDeviceModel.h"

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "hardware/DescriptorBuilder.h"
#include "hardware/QueuedSource.h"
#include "hardware/RecordingSink.h"
#include "usbspec/UsbAudio.h"

namespace {

using namespace hardware;
using Bytes = std::vector<BYTE>;

// Bit 7 set means device to host, bits 6 and 5 hold the type (vendor here), and the low bits hold
// the recipient: 0 for the device, 1 for an interface.
inline constexpr UCHAR kVendorIn = 0xC0;
inline constexpr UCHAR kVendorOut = 0x40;
inline constexpr UCHAR kVendorInterfaceIn = 0xC1;

// Interface 0 has a bulk pair. Interface 1 has no endpoint at alternate 0 and an isochronous one
// at alternate 1, so tests can make 0x83 come and go. The ConfigurationWhole case adds up these
// descriptors' lengths, 77 bytes, and must change with them.
Bytes firstConfiguration() {
  return DescriptorBuilder(1)
      .interfaceDescriptor(0, 0, USB_DEVICE_CLASS_VENDOR_SPECIFIC)
      .endpoint(0x81, USB_ENDPOINT_TYPE_BULK, 512, 0)
      .endpoint(0x02, USB_ENDPOINT_TYPE_BULK, 512, 0)
      .interfaceDescriptor(1, 0, USB_DEVICE_CLASS_AUDIO, USB_AUDIO_SUBCLASS_AUDIOSTREAMING)
      .interfaceDescriptor(1, 1, USB_DEVICE_CLASS_AUDIO, USB_AUDIO_SUBCLASS_AUDIOSTREAMING)
      .formatTypeI(2, 3, 24, {48000})
      .audioEndpoint(0x83, USB_ENDPOINT_TYPE_ISOCHRONOUS | 0x04, 0x1400, 1)
      .audioEndpointGeneral(USB_AUDIO_EP_SAMPLING_FREQUENCY)
      .bytes();
}

// The second configuration lies about its length and breaks off at a descriptor of length 0.
Bytes secondConfiguration() {
  // The bytes held are 9 + 9 + 2 + 9 = 29, although the total length field says 300. Interface 1
  // stands behind the zero-length descriptor, where a walk by descriptor length cannot get past,
  // so the model must not know it.
  return DescriptorBuilder(2)
      .interfaceDescriptor(0, 0, USB_DEVICE_CLASS_VENDOR_SPECIFIC)
      .raw({0, 0})
      .interfaceDescriptor(1, 0, USB_DEVICE_CLASS_VENDOR_SPECIFIC)
      .totalLength(300)
      .bytes();
}

class UsbDeviceModelTest : public ::testing::Test {
 protected:
  UsbDeviceModelTest() : model(makeDescriptors()) {}

  // Static because it runs while the fixture is being constructed, before model exists.
  static DeviceDescriptors makeDescriptors() {
    DeviceDescriptors descriptors =
        DeviceDescriptors::of(deviceDescriptor(0xF123, 0x0042, 0x0150), {firstConfiguration(), secondConfiguration()});
    // The only string the device has, so index 3 can serve as the missing one. Its 18 characters
    // set the size expected in the String case.
    descriptors.setString(2, u"Tarvik Test Device");
    return descriptors;
  }

  ControlAnswer standardIn(UCHAR recipient, UCHAR request, USHORT value, USHORT index, USHORT length) {
    return model.control(controlIn(recipient, request, value, index, length));
  }
  ControlAnswer standardOut(UCHAR recipient, UCHAR request, USHORT value, USHORT index) {
    return model.control(controlOut(recipient, request, value, index));
  }
  // The type goes in the high byte of wValue and the index in the low byte. String requests name
  // their language in wIndex; the others send 0.
  ControlAnswer getDescriptor(UCHAR type, UCHAR index, USHORT length) {
    return standardIn(BMREQUEST_TO_DEVICE, USB_REQUEST_GET_DESCRIPTOR, USB_DESCRIPTOR_MAKE_TYPE_AND_INDEX(type, index),
                      type == USB_STRING_DESCRIPTOR_TYPE ? kLanguageUsEnglish : 0, length);
  }
  // Returns void because ASSERT_EQ leaves the function without a value. A failure ends only this
  // helper, while the calling test goes on.
  void configure(UCHAR value) {
    ASSERT_EQ(standardOut(BMREQUEST_TO_DEVICE, USB_REQUEST_SET_CONFIGURATION, value, 0).outcome, ControlOutcome::ack);
  }
  // The buffer's size is the most the endpoint may deliver. The buffer is not shortened
  // afterwards, so only the result's byte count tells how much of it was filled.
  EndpointResult readEndpoint(UCHAR address, Bytes& buffer, ULONG frame = 0) {
    return model.transferIn({address, frame, 0}, buffer);
  }

  UsbDeviceModel model;
};

// One GET_DESCRIPTOR request and its expected answer, with bytes being the size after the cut and
// 0 for a stall. The name also becomes part of the test's name, so it must be unique and hold only
// letters, digits or underscores.
struct DescriptorCase {
  std::string name;
  UCHAR type;
  UCHAR index;
  USHORT length;
  ControlOutcome outcome;
  SIZE_T bytes;
};

// GoogleTest finds this by argument lookup, so it must stay in the namespace of DescriptorCase.
// Without it a failing case would be printed as raw bytes.
void PrintTo(const DescriptorCase& c, std::ostream* out) {
  *out << c.name;
}

class UsbDeviceModelDescriptors : public UsbDeviceModelTest, public ::testing::WithParamInterface<DescriptorCase> {};

TEST_P(UsbDeviceModelDescriptors, AnswersGetDescriptorCutToTheRequestedLength) {
  const DescriptorCase& c = GetParam();
  const ControlAnswer answer = getDescriptor(c.type, c.index, c.length);
  EXPECT_EQ(answer.outcome, c.outcome);
  EXPECT_EQ(answer.data.size(), c.bytes);
}

// An answer has the smaller of the size held and the size asked for: the 18-byte device descriptor
// gives 8 bytes for a length of 8 and 18 for 64. The second configuration gives its 29 bytes, not
// the 300 it claims. The language list is a 2-byte header and one 2-byte identifier, and the
// string is 2 + 2 * 18 = 38 bytes.
INSTANTIATE_TEST_SUITE_P(
    Requests, UsbDeviceModelDescriptors,
    ::testing::Values(
        DescriptorCase{"DeviceHead", USB_DEVICE_DESCRIPTOR_TYPE, 0, 8, ControlOutcome::ack, 8},
        DescriptorCase{"DeviceWhole", USB_DEVICE_DESCRIPTOR_TYPE, 0, 64, ControlOutcome::ack, 18},
        DescriptorCase{"ConfigurationHead", USB_CONFIGURATION_DESCRIPTOR_TYPE, 0, 9, ControlOutcome::ack, 9},
        DescriptorCase{"ConfigurationWhole", USB_CONFIGURATION_DESCRIPTOR_TYPE, 0, 1033, ControlOutcome::ack,
                       9 + 9 + 7 + 7 + 9 + 9 + 11 + 9 + 7},
        DescriptorCase{"ConfigurationAsHeldNotAsItsTotalLength", USB_CONFIGURATION_DESCRIPTOR_TYPE, 1, 1033,
                       ControlOutcome::ack, 9 + 9 + 2 + 9},
        DescriptorCase{"ConfigurationMissing", USB_CONFIGURATION_DESCRIPTOR_TYPE, 2, 9, ControlOutcome::stall, 0},
        DescriptorCase{"Languages", USB_STRING_DESCRIPTOR_TYPE, 0, 255, ControlOutcome::ack, 4},
        DescriptorCase{"String", USB_STRING_DESCRIPTOR_TYPE, 2, 514, ControlOutcome::ack, 2 + 2 * 18},
        DescriptorCase{"StringHead", USB_STRING_DESCRIPTOR_TYPE, 2, 2, ControlOutcome::ack, 2},
        DescriptorCase{"StringMissing", USB_STRING_DESCRIPTOR_TYPE, 3, 255, ControlOutcome::stall, 0},
        DescriptorCase{"OtherType", 6, 0, 10, ControlOutcome::stall, 0}),
    [](const auto& info) { return info.param.name; });

TEST_F(UsbDeviceModelTest, TheDeviceDescriptorCountsTheConfigurations) {
  const ControlAnswer answer = getDescriptor(USB_DEVICE_DESCRIPTOR_TYPE, 0, 18);
  ASSERT_EQ(answer.data.size(), 18u);
  EXPECT_EQ(answer.data[8] | answer.data[9] << 8, 0xF123);
  // The last byte is the number of configurations. deviceDescriptor() was not given one, so it has
  // to come from the list of two passed along with it.
  EXPECT_EQ(answer.data[17], 2);
}

TEST_F(UsbDeviceModelTest, SetConfigurationSelectsKnownValuesOnlyAndStartsAtAlternateZero) {
  EXPECT_EQ(model.configurationValue(), 0);
  // No configuration has the value 5. The request is tried here before any selection and again
  // below with configuration 1 in use, where the stall must leave that one selected.
  EXPECT_EQ(standardOut(BMREQUEST_TO_DEVICE, USB_REQUEST_SET_CONFIGURATION, 5, 0).outcome, ControlOutcome::stall);
  configure(1);
  EXPECT_EQ(model.configurationValue(), 1);
  EXPECT_EQ(model.alternateSetting(0), 0);
  EXPECT_EQ(model.alternateSetting(1), 0);
  EXPECT_EQ(model.alternateSetting(2), std::nullopt);
  EXPECT_EQ(standardIn(BMREQUEST_TO_DEVICE, USB_REQUEST_GET_CONFIGURATION, 0, 0, 1).data, Bytes{1});
  EXPECT_TRUE(model.activeEndpoint(0x81).has_value());
  // Endpoint 0x83 belongs to alternate 1 of interface 1, and a new configuration starts at
  // alternate 0.
  EXPECT_FALSE(model.activeEndpoint(0x83).has_value());

  EXPECT_EQ(standardOut(BMREQUEST_TO_DEVICE, USB_REQUEST_SET_CONFIGURATION, 5, 0).outcome, ControlOutcome::stall);
  EXPECT_EQ(model.configurationValue(), 1);
  // Zero is accepted although no configuration has that value: it takes the device back to the
  // unconfigured state and its endpoints with it.
  configure(0);
  EXPECT_EQ(model.configurationValue(), 0);
  EXPECT_FALSE(model.activeEndpoint(0x81).has_value());
}

TEST_F(UsbDeviceModelTest, SetInterfaceNeedsAnAlternateOfTheConfigurationInUse) {
  // The same request succeeds once a configuration is in use; before that there is no interface to
  // select on.
  EXPECT_EQ(standardOut(BMREQUEST_TO_INTERFACE, USB_REQUEST_SET_INTERFACE, 1, 1).outcome, ControlOutcome::stall);
  configure(1);
  EXPECT_EQ(standardOut(BMREQUEST_TO_INTERFACE, USB_REQUEST_SET_INTERFACE, 1, 1).outcome, ControlOutcome::ack);
  EXPECT_EQ(model.alternateSetting(1), 1);
  EXPECT_EQ(standardIn(BMREQUEST_TO_INTERFACE, USB_REQUEST_GET_INTERFACE, 0, 1, 1).data, Bytes{1});
  const auto iso = model.activeEndpoint(0x83);
  ASSERT_TRUE(iso.has_value());
  // The whole field is compared, not only the size in its low 11 bits: 0x1400 is 1024 bytes with
  // two further transactions per microframe.
  EXPECT_EQ(USHORT{iso->wMaxPacketSize}, 0x1400);

  EXPECT_EQ(standardOut(BMREQUEST_TO_INTERFACE, USB_REQUEST_SET_INTERFACE, 7, 1).outcome, ControlOutcome::stall);
  // A refused alternate leaves the earlier selection in place.
  EXPECT_EQ(model.alternateSetting(1), 1);

  configure(2);
  EXPECT_EQ(model.alternateSetting(0), 0);
  // Interface 1 of this configuration lies behind the zero-length descriptor, so it counts as
  // absent, and selecting even its alternate 0 stalls.
  EXPECT_EQ(model.alternateSetting(1), std::nullopt);
  EXPECT_EQ(standardOut(BMREQUEST_TO_INTERFACE, USB_REQUEST_SET_INTERFACE, 0, 1).outcome, ControlOutcome::stall);
}

TEST_F(UsbDeviceModelTest, HandlersAnswerStallShortLongOrNotAtAllAndUnknownRequestsStall) {
  // A handler is registered for request type, request, value and index. A value or index given as
  // a number must match exactly, and std::nullopt matches any.
  model.onControl({kVendorIn, 0x49, 0, 0}, [](const ControlRequest&) { return ControlAnswer::bytes({0x04}); });
  model.onControl({kVendorIn, 0x50, std::nullopt, std::nullopt}, [](const ControlRequest& request) {
    // Three bytes more than asked for. The model passes a handler's answer on uncut, so a request
    // for 5 bytes yields 8, which lets a test play a device that sends too much.
    return ControlAnswer::bytes(Bytes(request.setup.wLength + 3, 7));
  });
  model.onControl({kVendorInterfaceIn, 0x11, 0, std::nullopt}, [](const ControlRequest& request) {
    return request.setup.wIndex == 1 ? ControlAnswer::stall() : ControlAnswer::notResponding();
  });

  auto vendorIn = [&](UCHAR type, UCHAR request, USHORT value, USHORT index, USHORT length) {
    return model.control(controlIn(type, request, value, index, length));
  };
  const ControlAnswer shortAnswer = vendorIn(kVendorIn, 0x49, 0, 0, 4);
  EXPECT_EQ(shortAnswer.outcome, ControlOutcome::ack);
  EXPECT_EQ(shortAnswer.data, Bytes{0x04});
  EXPECT_EQ(vendorIn(kVendorIn, 0x50, 9, 9, 5).data.size(), 8u);
  EXPECT_EQ(vendorIn(kVendorInterfaceIn, 0x11, 0, 1, 1).outcome, ControlOutcome::stall);
  EXPECT_EQ(vendorIn(kVendorInterfaceIn, 0x11, 0, 2, 1).outcome, ControlOutcome::notResponding);
  // Same request with index 1, while the handler asks for 0. Nothing else matches, so the model
  // stalls.
  EXPECT_EQ(vendorIn(kVendorIn, 0x49, 0, 1, 1).outcome, ControlOutcome::stall);
  EXPECT_EQ(vendorIn(kVendorIn, 0x51, 0, 0, 1).outcome, ControlOutcome::stall);
  // The endpoint's descriptor announces a sampling frequency control, but the model does not
  // answer class requests by itself; a handler would have to.
  EXPECT_EQ(
      vendorIn(USB_AUDIO_REQUEST_GET_ENDPOINT, USB_AUDIO_GET_CUR, USB_AUDIO_SAMPLING_FREQ_CONTROL, 0x83, 3).outcome,
      ControlOutcome::stall);
}

TEST_F(UsbDeviceModelTest, TheNewestHandlerWinsOverOlderOnesAndOverStandardAnswers) {
  model.onControl({kVendorOut, 0x41, std::nullopt, std::nullopt},
                  [](const ControlRequest&) { return ControlAnswer::stall(); });
  Bytes written;
  // Newer and narrower than the handler above: it takes index 2, and every other index still falls
  // through to the older one, as the request with index 6 shows.
  model.onControl({kVendorOut, 0x41, std::nullopt, 2}, [&](const ControlRequest& request) {
    // Copied out so that the bytes can be compared once the request is over.
    written.assign(request.data.begin(), request.data.end());
    return ControlAnswer::ack();
  });
  const Bytes payload{0x12, 0x34};
  EXPECT_EQ(model.control(controlOut(kVendorOut, 0x41, 0, 2, payload)).outcome, ControlOutcome::ack);
  EXPECT_EQ(written, payload);
  EXPECT_EQ(model.control(controlOut(kVendorOut, 0x41, 0, 6, payload)).outcome, ControlOutcome::stall);

  // Matches only the device descriptor at index 0, so the request for the configuration below
  // still gets the standard answer.
  model.onControl(
      {0x80, USB_REQUEST_GET_DESCRIPTOR, USB_DESCRIPTOR_MAKE_TYPE_AND_INDEX(USB_DEVICE_DESCRIPTOR_TYPE, 0), 0},
      [](const ControlRequest&) {
        return ControlAnswer::bytes({18, 1, 0, 2});
      });
  EXPECT_EQ(getDescriptor(USB_DEVICE_DESCRIPTOR_TYPE, 0, 18).data, (Bytes{18, 1, 0, 2}));
  EXPECT_EQ(getDescriptor(USB_CONFIGURATION_DESCRIPTOR_TYPE, 0, 9).data.size(), 9u);

  const std::vector<ControlRecord> log = model.controlLog();
  // Two vendor writes and two descriptor reads. Requests are logged in order whether a handler or
  // the model answered, and stalled ones are kept too.
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log[0].setup.bRequest, 0x41);
  EXPECT_EQ(log[0].data, payload);
  EXPECT_EQ(log[1].outcome, ControlOutcome::stall);
  // Descriptor type 2, index 0: the configuration request came last.
  EXPECT_EQ(USHORT{log[3].setup.wValue}, 0x0200);
  model.clearControlLog();
  EXPECT_TRUE(model.controlLog().empty());
}

TEST_F(UsbDeviceModelTest, HandlersMayCallBackIntoTheModel) {
  model.onControl({kVendorOut, 0x52, 0, 0}, [&](const ControlRequest&) {
    // Changes the model's state in the middle of control(). That call must therefore hold nothing
    // busReset() needs while the handler runs, and must not rely on state it read beforehand.
    model.busReset();
    return ControlAnswer::ack();
  });
  configure(1);
  EXPECT_EQ(model.control(controlOut(kVendorOut, 0x52, 0, 0)).outcome, ControlOutcome::ack);
  EXPECT_EQ(model.configurationValue(), 0);
}

TEST_F(UsbDeviceModelTest, EndpointsAnswerOnlyWhileActiveAndNakWithoutData) {
  auto source = std::make_shared<QueuedSource>();
  model.attachSource(0x81, source);
  source->push(Bytes(100, 0xAB));
  Bytes buffer(64);
  // The source has data, but no configuration is in use, so the endpoint does not answer. The data
  // must also stay queued, as the next two reads account for all 100 bytes.
  EXPECT_EQ(readEndpoint(0x81, buffer).outcome, EndpointOutcome::notResponding);

  configure(1);
  EXPECT_EQ(readEndpoint(0x81, buffer).bytes, 64u);
  // The queued packet is larger than the buffer, and its rest comes with the next read: 64 + 36 =
  // 100.
  EXPECT_EQ(readEndpoint(0x81, buffer).bytes, 36u);
  EXPECT_EQ(buffer[35], 0xAB);
  EXPECT_EQ(readEndpoint(0x81, buffer).outcome, EndpointOutcome::nak);
  EXPECT_EQ(readEndpoint(0x83, buffer).outcome, EndpointOutcome::notResponding);
  // The endpoint is active but has no sink yet. It answers nak, whereas 0x83 above, missing from
  // the current alternate, does not respond at all.
  EXPECT_EQ(model.transferOut({0x02, 0, 0}, buffer).outcome, EndpointOutcome::nak);

  auto sink = std::make_shared<RecordingSink>();
  model.attachSink(0x02, sink);
  const Bytes data{1, 2, 3};
  EXPECT_EQ(model.transferOut({0x02, 77, 5}, data).bytes, 3u);
  const auto packets = sink->packets();
  ASSERT_EQ(packets.size(), 1u);
  // The sink receives the frame and microframe of the transfer along with its bytes.
  EXPECT_EQ(packets[0].transaction.frame, 77u);
  EXPECT_EQ(packets[0].transaction.microframe, 5);
  EXPECT_EQ(packets[0].data, data);
}

TEST_F(UsbDeviceModelTest, AStallHaltsTheEndpointUntilItsHaltIsCleared) {
  auto source = std::make_shared<QueuedSource>();
  model.attachSource(0x81, source);
  configure(1);
  // The stall is queued ahead of a packet, so the test can tell whether a later read reaches the
  // source.
  source->push(EndpointOutcome::stall);
  source->push(Bytes{9});
  Bytes buffer(8);
  EXPECT_EQ(readEndpoint(0x81, buffer).outcome, EndpointOutcome::stall);
  EXPECT_TRUE(model.isHalted(0x81));
  EXPECT_EQ(readEndpoint(0x81, buffer).outcome, EndpointOutcome::stall);
  // The second stall came from the halt and not from the source, so the queued packet is still
  // waiting.
  EXPECT_EQ(source->pending(), 1u);

  // Endpoint 0x83 is not part of the current alternate, so there is no halt to clear and the
  // request stalls.
  EXPECT_EQ(standardOut(BMREQUEST_TO_ENDPOINT, USB_REQUEST_CLEAR_FEATURE, USB_FEATURE_ENDPOINT_STALL, 0x83).outcome,
            ControlOutcome::stall);
  EXPECT_EQ(standardOut(BMREQUEST_TO_ENDPOINT, USB_REQUEST_CLEAR_FEATURE, USB_FEATURE_ENDPOINT_STALL, 0x81).outcome,
            ControlOutcome::ack);
  EXPECT_FALSE(model.isHalted(0x81));
  EXPECT_EQ(readEndpoint(0x81, buffer).bytes, 1u);

  model.haltEndpoint(0x02);
  // Selecting the alternate already in use still counts as a selection and clears the halts of
  // that interface's endpoints.
  EXPECT_EQ(standardOut(BMREQUEST_TO_INTERFACE, USB_REQUEST_SET_INTERFACE, 0, 0).outcome, ControlOutcome::ack);
  EXPECT_FALSE(model.isHalted(0x02));
  model.haltEndpoint(0x02);
  // Addressed to the device instead of an endpoint. It is acknowledged but must not touch the
  // halt.
  EXPECT_EQ(standardOut(BMREQUEST_TO_DEVICE, USB_REQUEST_CLEAR_FEATURE, USB_FEATURE_ENDPOINT_STALL, 0).outcome,
            ControlOutcome::ack);
  EXPECT_TRUE(model.isHalted(0x02));
  model.busReset();
  EXPECT_FALSE(model.isHalted(0x02));
  EXPECT_EQ(model.configurationValue(), 0);
}

TEST_F(UsbDeviceModelTest, ASinkCanRefuseWithAPlannedOutcome) {
  auto sink = std::make_shared<RecordingSink>();
  model.attachSink(0x02, sink);
  configure(1);
  // Planned outcomes are used up one per transfer, in order; after the second, the sink accepts
  // data again.
  sink->plan(EndpointOutcome::nak);
  sink->plan(EndpointOutcome::notResponding);
  const Bytes data{5};
  EXPECT_EQ(model.transferOut({0x02, 1, 0}, data).outcome, EndpointOutcome::nak);
  EXPECT_EQ(model.transferOut({0x02, 2, 0}, data).outcome, EndpointOutcome::notResponding);
  EXPECT_EQ(model.transferOut({0x02, 3, 0}, data).bytes, 1u);
  EXPECT_FALSE(model.isHalted(0x02));
  // Only the third transfer is recorded. A refusal other than a stall neither halts the endpoint
  // nor stores its bytes.
  EXPECT_EQ(sink->packets().size(), 1u);
}

TEST_F(UsbDeviceModelTest, TheActiveEndpointsFollowEverySelection) {
  const auto active = [&](UCHAR address) { return model.activeEndpoint(address).has_value(); };
  configure(1);
  EXPECT_TRUE(active(0x81));
  EXPECT_TRUE(active(0x02));
  EXPECT_FALSE(active(0x83)) << "alternate 0 of interface 1 has no endpoint";
  ASSERT_EQ(standardOut(BMREQUEST_TO_INTERFACE, USB_REQUEST_SET_INTERFACE, 1, 1).outcome, ControlOutcome::ack);
  EXPECT_TRUE(active(0x83));
  EXPECT_EQ(USHORT{model.activeEndpoint(0x83)->wMaxPacketSize}, 0x1400);
  EXPECT_FALSE(active(0x03)) << "the direction is part of the address";
  EXPECT_FALSE(active(0x01));
  // Without its reserved bits 0x93 would be 0x83, which is active here, so the address must be
  // compared whole and not masked.
  EXPECT_FALSE(active(0x93)) << "an address with reserved bits set";
  // Interface 1 goes back to alternate 0 and loses its endpoint, while interface 0 keeps its own.
  ASSERT_EQ(standardOut(BMREQUEST_TO_INTERFACE, USB_REQUEST_SET_INTERFACE, 0, 1).outcome, ControlOutcome::ack);
  EXPECT_FALSE(active(0x83));
  EXPECT_TRUE(active(0x81));

  // Alternate 1 is selected again so that the change of configuration has something to forget:
  // coming back to configuration 1 must not bring 0x83 back.
  ASSERT_EQ(standardOut(BMREQUEST_TO_INTERFACE, USB_REQUEST_SET_INTERFACE, 1, 1).outcome, ControlOutcome::ack);
  configure(2);
  EXPECT_FALSE(active(0x81));
  EXPECT_FALSE(active(0x83));
  configure(1);
  EXPECT_TRUE(active(0x81));
  EXPECT_FALSE(active(0x83)) << "a new configuration starts at alternate 0";
  model.busReset();
  EXPECT_FALSE(active(0x81));
  EXPECT_FALSE(active(0x02));
}

}  // namespace

/*
 * Checks that a descriptor set comes out of the builder byte for byte as a host would read it, and
 * that the layout reader can take such a set apart again. The builder works as a chain: each call
 * appends a descriptor or fixes a field, and bytes() yields the whole set with the remaining
 * counts filled in. The reader's test relies on that freedom to build a set that is broken on
 * purpose, which ties the two halves together.
 */
#include "hardware/DescriptorBuilder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hardware/ConfigurationLayout.h"
#include "usbspec/UsbAudio.h"

namespace {

using hardware::DescriptorBuilder;
using Bytes = std::vector<BYTE>;

TEST(DescriptorBuilder, CountsTotalLengthInterfacesAndEndpointsUnlessFixed) {
  DescriptorBuilder builder(3, 0xC0, 100);
  builder.interfaceDescriptor(0, 0, USB_DEVICE_CLASS_VENDOR_SPECIFIC)
      .endpoint(0x81, USB_ENDPOINT_TYPE_BULK, 512, 0)
      .companion()
      .endpoint(0x02, USB_ENDPOINT_TYPE_BULK, 512, 0)
      .interfaceDescriptor(1, 0, USB_DEVICE_CLASS_AUDIO, USB_AUDIO_SUBCLASS_AUDIOSTREAMING)
      .interfaceDescriptor(1, 1, USB_DEVICE_CLASS_AUDIO, USB_AUDIO_SUBCLASS_AUDIOSTREAMING)
      .audioEndpoint(0x83, USB_ENDPOINT_TYPE_ISOCHRONOUS, 192, 1);
  const Bytes bytes = builder.bytes();
  // One term for each descriptor in the order of the calls, configuration header first: 65 bytes.
  // The same terms serve as offsets below, so a descriptor added to the chain shifts those too.
  ASSERT_EQ(bytes.size(), 9u + 9 + 7 + 6 + 7 + 9 + 9 + 9);
  EXPECT_EQ(bytes[2] | bytes[3] << 8, static_cast<int>(bytes.size()));
  // Interface 1 appears with two alternates but counts once, so three interface descriptors make 2
  // interfaces.
  EXPECT_EQ(bytes[4], 2);
  EXPECT_EQ(bytes[5], 3);
  EXPECT_EQ(bytes[7], 0xC0);
  EXPECT_EQ(bytes[8], 100);
  EXPECT_EQ(bytes[9 + 4], 2);
  // Endpoints belong to the interface descriptor before them: alternate 0 at offset 38 stays at 0,
  // and the audio endpoint counts for alternate 1 at offset 47.
  EXPECT_EQ(bytes[9 + 9 + 7 + 6 + 7 + 4], 0);
  EXPECT_EQ(bytes[9 + 9 + 7 + 6 + 7 + 9 + 4], 1);

  // Fixed values win over counted ones. numEndpoints lands on the latest interface descriptor, the
  // one at offset 47.
  const Bytes fixed = builder.numEndpoints(5).numInterfaces(7).totalLength(1000).bytes();
  EXPECT_EQ(fixed[2] | fixed[3] << 8, 1000);
  EXPECT_EQ(fixed[4], 7);
  EXPECT_EQ(fixed[9 + 9 + 7 + 6 + 7 + 9 + 4], 5);
  EXPECT_EQ(builder.truncated(12), Bytes(fixed.begin(), fixed.begin() + 12));
  // A limit beyond the end yields the whole set without padding.
  EXPECT_EQ(builder.truncated(5000), fixed);
}

TEST(DescriptorBuilder, WritesClassDescriptorsInTheirWireLayout) {
  const Bytes bytes = DescriptorBuilder()
                          .formatTypeI(2, 3, 24, {44100, 96000})
                          .formatTypeIContinuous(1, 2, 16, 8000, 192000)
                          .audioEndpointGeneral(0x81, 2, 0x0102)
                          .clockSource(0x29)
                          .hid(0x0111, 0x21, {{HID_REPORT_DESCRIPTOR_TYPE, 0x0134}, {0x23, 7}})
                          .association(2, 3, USB_DEVICE_CLASS_AUDIO, 0, 0x20)
                          .raw({0, 1})
                          .bytes();
  // Rates take three bytes, low byte first: 44100 is 0xAC44, hence 44 AC 00. A rate count of 0
  // marks a range, given by its lowest and highest rate, so both forms come to 8 + 2 x 3 = 14
  // bytes.
  const Bytes expected = {
      14, 0x24, 2,    1,    2,    3,    24,   2,    0x44, 0xAC, 0x00, 0x00, 0x77, 0x01,  // 44100, 96000
      14, 0x24, 2,    1,    1,    2,    16,   0,    0x40, 0x1F, 0x00, 0x00, 0xEE, 0x02,  // 8000 to 192000
      7,  0x25, 1,    0x81, 2,    0x02, 0x01,                                            // class-specific endpoint
      8,  0x24, 0x0A, 0x29, 1,    0,    0,    0,                                         // clock source
      12, 0x21, 0x11, 0x01, 0x21, 2,    0x22, 0x34, 0x01, 0x23, 7,    0,  // HID with two class descriptors
      8,  0x0B, 2,    3,    1,    0,    0x20, 0,                          // interface association
      0,  1};
  EXPECT_EQ(Bytes(bytes.begin() + 9, bytes.end()), expected);
}

TEST(DescriptorBuilder, StringDescriptorsCarryAtMost126Units) {
  EXPECT_EQ(hardware::stringDescriptor(u"Ab"), (Bytes{6, 3, 'A', 0, 'b', 0}));
  EXPECT_EQ(hardware::languageDescriptor({0x0409, 0x0407}), (Bytes{6, 3, 0x09, 0x04, 0x07, 0x04}));
  const Bytes longest = hardware::stringDescriptor(std::u16string(300, u'x'));
  // 2 header bytes and 126 units of 2 bytes make 254; one unit more would need 256, which the
  // one-byte length cannot hold.
  EXPECT_EQ(longest.size(), 254u);
  EXPECT_EQ(longest[0], 254);
}

TEST(ConfigurationLayout, ReadsInterfacesAndEndpointsUpToAMalformedDescriptor) {
  const Bytes bytes = DescriptorBuilder(2)
                          .interfaceDescriptor(0, 0, USB_DEVICE_CLASS_AUDIO, USB_AUDIO_SUBCLASS_AUDIOCONTROL)
                          .classSpecific(USB_AUDIO_CS_INTERFACE, USB_AUDIO_AC_HEADER, {0, 1})
                          .interfaceDescriptor(1, 1, USB_DEVICE_CLASS_AUDIO, USB_AUDIO_SUBCLASS_AUDIOSTREAMING, 0x20)
                          .audioEndpoint(0x81, USB_ENDPOINT_TYPE_ISOCHRONOUS | 0x04, 0x1400, 1)
                          .audioEndpointGeneral(0)
                          .endpoint(0x02, USB_ENDPOINT_TYPE_ISOCHRONOUS, 64, 1)
                          .raw({0, USB_INTERFACE_DESCRIPTOR_TYPE})
                          .interfaceDescriptor(2, 0, USB_DEVICE_CLASS_HUMAN_INTERFACE)
                          .totalLength(20)
                          .bytes();
  // The zero length leaves no way to find the next descriptor, so reading ends there and interface
  // 2 stays unseen. The wTotalLength of 20 does not end it sooner: interface 1 starts at offset 23
  // and is still read.
  const auto layout = hardware::ConfigurationLayout::read(bytes);
  ASSERT_TRUE(layout.has_value());
  EXPECT_EQ(layout->value(), 2);
  ASSERT_EQ(layout->interfaces().size(), 2u);
  const hardware::InterfaceLayout* streaming = layout->find(1, 1);
  ASSERT_NE(streaming, nullptr);
  EXPECT_EQ(streaming->subClass, USB_AUDIO_SUBCLASS_AUDIOSTREAMING);
  EXPECT_EQ(streaming->protocol, 0x20);
  ASSERT_EQ(streaming->endpoints.size(), 2u);
  EXPECT_EQ(streaming->endpoints[0].bEndpointAddress, 0x81);
  // 0x1400 is 1024 bytes plus two extra transactions in bits 12 and 11. The reader keeps the raw
  // field, so whoever wants the size must mask it.
  EXPECT_EQ(USHORT{streaming->endpoints[0].wMaxPacketSize}, 0x1400);
  EXPECT_EQ(streaming->endpoints[1].bEndpointAddress, 0x02);
  EXPECT_EQ(layout->find(2, 0), nullptr);

  // Bytes shorter than the 9-byte header, or starting with another descriptor type, give no layout
  // at all rather than an empty one.
  EXPECT_FALSE(hardware::ConfigurationLayout::read(Bytes(bytes.begin(), bytes.begin() + 8)).has_value());
  EXPECT_FALSE(hardware::ConfigurationLayout::read(Bytes{9, 4, 0, 0, 0, 0, 0, 0, 0}).has_value());
}

}  // namespace

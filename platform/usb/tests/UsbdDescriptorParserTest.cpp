/*
 * Checks two searches through USB descriptor bytes: one for interface descriptors by number,
 * setting and class, the other for a descriptor of a given type. The sets come from a builder,
 * some are spoilt in a chosen way, and all are copied into blocks of exactly their size. The
 * parameterised test walks a whole set by starting again behind each hit, so one expected list
 * covers what is found, in which order and where the walk ends. The other tests make single
 * searches and try wildcards, starts outside the set and lengths that are too short.
 */
#include "usb/UsbdDescriptorParser.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "hardware/DescriptorBuilder.h"
#include "usbspec/UsbAudio.h"

namespace {

using hardware::DescriptorBuilder;

// Descriptor bytes in a heap block of exactly their size, so that a read past them is caught.
class HeldBytes {
 public:
  // Copies because a vector may own more memory than its size, and a read into that spare room
  // could go unnoticed.
  explicit HeldBytes(const std::vector<BYTE>& bytes) : mSize(bytes.size()), mBytes(new BYTE[bytes.size()]) {
    std::memcpy(mBytes.get(), bytes.data(), bytes.size());
  }
  PUSB_CONFIGURATION_DESCRIPTOR configuration() const {
    return reinterpret_cast<PUSB_CONFIGURATION_DESCRIPTOR>(mBytes.get());
  }
  // Does no range check: at(size()) serves as the first address behind the block.
  BYTE* at(SIZE_T offset) const { return mBytes.get() + offset; }
  ULONG size() const { return static_cast<ULONG>(mSize); }

 private:
  SIZE_T mSize;
  std::unique_ptr<BYTE[]> mBytes;
};

using Found = std::vector<std::pair<int, int>>;

// Every interface descriptor the parser finds, walking on from each one it returned.
Found interfacesFound(const HeldBytes& held) {
  Found found;
  PVOID start = held.configuration();
  while (auto* descriptor =
             USBD_ParseConfigurationDescriptorEx(held.configuration(), start, USBD_MATCH_ANY, USBD_MATCH_ANY,
                                                 USBD_MATCH_ANY, USBD_MATCH_ANY, USBD_MATCH_ANY, held.size())) {
    found.emplace_back(descriptor->bInterfaceNumber, descriptor->bAlternateSetting);
    // Steps over the hit, since a search from the hit itself would return it again. After the last
    // descriptor this can be the end of the block, where the parser has to answer null.
    start = reinterpret_cast<BYTE*>(descriptor) + descriptor->bLength;
  }
  return found;
}

DescriptorBuilder audioDevice() {
  // Setting 0 of interface 1 has no endpoint and setting 1 streams. The 288-byte packet suits the
  // format: 48 samples per millisecond * 2 channels * 3 bytes. Returning the builder and not its
  // bytes lets a case add descriptors or change the total length.
  DescriptorBuilder builder;
  builder.interfaceDescriptor(0, 0, USB_DEVICE_CLASS_AUDIO, USB_AUDIO_SUBCLASS_AUDIOCONTROL)
      .classSpecific(USB_AUDIO_CS_INTERFACE, USB_AUDIO_AC_HEADER, {0x00, 0x01, 0x1E, 0x00, 0x01, 0x01})
      .interfaceDescriptor(1, 0, USB_DEVICE_CLASS_AUDIO, USB_AUDIO_SUBCLASS_AUDIOSTREAMING)
      .interfaceDescriptor(1, 1, USB_DEVICE_CLASS_AUDIO, USB_AUDIO_SUBCLASS_AUDIOSTREAMING)
      .formatTypeI(2, 3, 24, {44100, 48000})
      .audioEndpoint(0x01, 0x05, 288, 1)
      .audioEndpointGeneral(0x01);
  return builder;
}

struct ParseCase {
  // Becomes part of the test's name, so it must be unique in the table and free of spaces and
  // punctuation.
  std::string name;
  std::vector<BYTE> bytes;
  Found expected;
};

// googletest finds this through the type of the argument; without it a failing case would be
// printed as a dump of the object's bytes.
void PrintTo(const ParseCase& c, std::ostream* out) {
  *out << c.name;
}

std::vector<ParseCase> parseCases() {
  // In audioDevice() the interface descriptors start at 9, 27 and 36. A total length of 27
  // therefore ends the set before interface 1, and 40 bytes hold only 4 of the 9 bytes of setting
  // 1. A total length of 0xFFFF is limited by the bytes held. A length of 0 would never advance
  // and 1 is less than the two-byte header, so both end the walk, whereas a 7-byte interface
  // descriptor is merely stepped over. An association without its interface adds nothing.
  return {
      {"WellFormed", audioDevice().bytes(), {{0, 0}, {1, 0}, {1, 1}}},
      {"InterfaceAssociations",
       DescriptorBuilder()
           .association(0, 2, USB_DEVICE_CLASS_AUDIO)
           .interfaceDescriptor(0, 0, USB_DEVICE_CLASS_AUDIO, USB_AUDIO_SUBCLASS_AUDIOCONTROL)
           .interfaceDescriptor(1, 0, USB_DEVICE_CLASS_AUDIO, USB_AUDIO_SUBCLASS_AUDIOSTREAMING)
           .association(2, 1, USB_DEVICE_CLASS_HUMAN_INTERFACE)
           .interfaceDescriptor(2, 0, USB_DEVICE_CLASS_HUMAN_INTERFACE)
           .hid(0x0111, 0, {{HID_REPORT_DESCRIPTOR_TYPE, 52}, {HID_REPORT_DESCRIPTOR_TYPE, 20}})
           .endpoint(0x83, USB_ENDPOINT_TYPE_INTERRUPT, 8, 10)
           .association(3, 1, USB_DEVICE_CLASS_VENDOR_SPECIFIC)
           .bytes(),
       {{0, 0}, {1, 0}, {2, 0}}},
      {"LengthZeroEndsTheWalk",
       DescriptorBuilder()
           .interfaceDescriptor(0, 0, USB_DEVICE_CLASS_VENDOR_SPECIFIC)
           .raw({0, USB_ENDPOINT_DESCRIPTOR_TYPE, 0x81, 2, 64, 0, 0})
           .interfaceDescriptor(1, 0, USB_DEVICE_CLASS_VENDOR_SPECIFIC)
           .bytes(),
       {{0, 0}}},
      {"LengthOneEndsTheWalk",
       DescriptorBuilder()
           .interfaceDescriptor(0, 0, USB_DEVICE_CLASS_VENDOR_SPECIFIC)
           .raw({1})
           .interfaceDescriptor(1, 0, USB_DEVICE_CLASS_VENDOR_SPECIFIC)
           .bytes(),
       {{0, 0}}},
      {"TotalLengthLargerThanHeld", audioDevice().totalLength(0xFFFF).bytes(), {{0, 0}, {1, 0}, {1, 1}}},
      {"TotalLengthSmallerThanHeld", audioDevice().totalLength(9 + 9 + 9).bytes(), {{0, 0}}},
      {"TotalLengthBelowTheHeader", audioDevice().totalLength(4).bytes(), {}},
      {"TruncatedInsideAnInterface", audioDevice().totalLength(0xFFFF).truncated(40), {{0, 0}, {1, 0}}},
      {"ShortInterfaceDescriptorNeverMatches",
       DescriptorBuilder()
           .raw({7, USB_INTERFACE_DESCRIPTOR_TYPE, 0, 0, 0, 0, 0})
           .interfaceDescriptor(1, 0, USB_DEVICE_CLASS_VENDOR_SPECIFIC)
           .bytes(),
       {{1, 0}}},
      {"DescriptorRunningPastTheEnd",
       DescriptorBuilder()
           .interfaceDescriptor(0, 0, USB_DEVICE_CLASS_VENDOR_SPECIFIC)
           .raw({40, USB_INTERFACE_DESCRIPTOR_TYPE, 5, 0, 0, 0, 0, 0, 0})
           .bytes(),
       {{0, 0}}},
      {"OnlyPartOfTheHeaderHeld", audioDevice().truncated(8), {}},
  };
}

class UsbdParseConfiguration : public ::testing::TestWithParam<ParseCase> {};

TEST_P(UsbdParseConfiguration, FindsTheInterfacesInsideTotalLengthAndTheBytesHeld) {
  const HeldBytes held(GetParam().bytes);
  // Compares whole vectors, so a wrong order or a descriptor returned twice fails too.
  EXPECT_EQ(interfacesFound(held), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(DescriptorSets, UsbdParseConfiguration, ::testing::ValuesIn(parseCases()),
                         [](const auto& info) { return info.param.name; });

TEST(UsbdParseConfigurationCriteria, MatchesEveryCriterionThatIsNotAWildcard) {
  const HeldBytes held(
      audioDevice().interfaceDescriptor(2, 0, USB_DEVICE_CLASS_AUDIO, USB_AUDIO_SUBCLASS_MIDISTREAMING, 7).bytes());
  auto find = [&](LONG number, LONG alternate, LONG cls, LONG subClass, LONG protocol) {
    auto* found = USBD_ParseConfigurationDescriptorEx(held.configuration(), held.configuration(), number, alternate,
                                                      cls, subClass, protocol, held.size());
    // The pair of -1 stands for no match; the descriptor fields are unsigned bytes and cannot
    // produce it.
    return found == nullptr ? std::pair{-1, -1}
                            : std::pair<int, int>{found->bInterfaceNumber, found->bAlternateSetting};
  };
  EXPECT_EQ(find(1, 1, -1, -1, -1), std::pair(1, 1));
  // Both settings of interface 1 match, and the first one in the set is returned.
  EXPECT_EQ(find(-1, -1, USB_DEVICE_CLASS_AUDIO, USB_AUDIO_SUBCLASS_AUDIOSTREAMING, -1), std::pair(1, 0));
  EXPECT_EQ(find(-1, -1, -1, USB_AUDIO_SUBCLASS_MIDISTREAMING, 7), std::pair(2, 0));
  // Only the protocol differs from the search before, which shows that a single failed criterion
  // is enough to reject an interface.
  EXPECT_EQ(find(-1, -1, -1, USB_AUDIO_SUBCLASS_MIDISTREAMING, 6), std::pair(-1, -1));
  EXPECT_EQ(find(1, 2, -1, -1, -1), std::pair(-1, -1));
}

TEST(UsbdParseConfigurationCriteria, RefusesAStartOutsideTheSetAndAShortBuffer) {
  const HeldBytes held(audioDevice().bytes());
  BYTE elsewhere[16] = {};
  EXPECT_EQ(USBD_ParseConfigurationDescriptorEx(held.configuration(), elsewhere, -1, -1, -1, -1, -1, held.size()),
            nullptr);
  // The address just behind the last byte is refused as a start, which is what ends a walk like
  // the one in interfacesFound.
  EXPECT_EQ(
      USBD_ParseConfigurationDescriptorEx(held.configuration(), held.at(held.size()), -1, -1, -1, -1, -1, held.size()),
      nullptr);
  // 8 bytes do not hold the 9-byte configuration header, so its total length must not be relied
  // on.
  EXPECT_EQ(USBD_ParseConfigurationDescriptorEx(held.configuration(), held.configuration(), -1, -1, -1, -1, -1, 8),
            nullptr);
  EXPECT_EQ(USBD_ParseConfigurationDescriptorEx(nullptr, held.configuration(), -1, -1, -1, -1, -1, held.size()),
            nullptr);
}

TEST(UsbdParseDescriptors, FindsWholeDescriptorsOfTheTypeFromTheStartOn) {
  const std::vector<BYTE> bytes = audioDevice().bytes();
  const HeldBytes held(bytes);
  auto* endpoint =
      USBD_ParseDescriptors(held.configuration(), held.size(), held.configuration(), USB_ENDPOINT_DESCRIPTOR_TYPE);
  ASSERT_NE(endpoint, nullptr);
  // The audio endpoint descriptor is longer than the plain one but begins with the same fields, so
  // the cast below can read the address.
  EXPECT_EQ(endpoint->bLength, sizeof(USB_AUDIO_ENDPOINT_DESCRIPTOR));
  EXPECT_EQ(reinterpret_cast<PUSB_ENDPOINT_DESCRIPTOR>(endpoint)->bEndpointAddress, 0x01);

  auto* classSpecific =
      USBD_ParseDescriptors(held.configuration(), held.size(), held.configuration(), USB_AUDIO_CS_INTERFACE);
  ASSERT_NE(classSpecific, nullptr);
  // Starts behind the first hit, the audio control header of interface 0. The search crosses the
  // interface descriptors in between, because it looks at the type alone and not at the interface
  // a descriptor belongs to.
  auto* next =
      USBD_ParseDescriptors(held.configuration(), held.size(),
                            reinterpret_cast<BYTE*>(classSpecific) + classSpecific->bLength, USB_AUDIO_CS_INTERFACE);
  ASSERT_NE(next, nullptr);
  // Byte 2, after length and type, is the subtype of a class-specific descriptor; it tells the
  // format descriptor from the header found first.
  EXPECT_EQ(reinterpret_cast<BYTE*>(next)[2], USB_AUDIO_AS_FORMAT_TYPE);

  const auto endpointOffset = static_cast<ULONG>(reinterpret_cast<BYTE*>(endpoint) - held.at(0));
  // Holds 8 of the endpoint's 9 bytes. Its length and type can be read, but a descriptor that is
  // not held whole is not returned.
  EXPECT_EQ(USBD_ParseDescriptors(held.configuration(), endpointOffset + 8, held.configuration(),
                                  USB_ENDPOINT_DESCRIPTOR_TYPE),
            nullptr);
  // No descriptor in the set has type 0x42, so the search runs to the end and gives null.
  EXPECT_EQ(USBD_ParseDescriptors(held.configuration(), held.size(), held.configuration(), 0x42), nullptr);
  BYTE elsewhere[16] = {};
  EXPECT_EQ(USBD_ParseDescriptors(held.configuration(), held.size(), elsewhere, USB_ENDPOINT_DESCRIPTOR_TYPE), nullptr);
}

}  // namespace

// The Spanholt generations and the Kastro recorder: families with a second configuration or packets
// whose size names the channel count.
#include <array>
#include <tuple>
#include <utility>

#include "FamilyShapes.h"

namespace hardware::shapes {

namespace {

// Bytes per frame of alternates 1 to 7 of the first generation: 0 channels, (2, 16), (2, 24), (4, 16),
// (6, 16) = (4, 24), (8, 16), (6, 24).
inline constexpr std::array<UCHAR, 7> kSpanholt1FrameBytes{0, 4, 6, 8, 12, 16, 18};
// The (channels, bytes) of alternates 2 to 7; alternate 5 declares 6 channels of 16 bits.
inline constexpr std::array<std::pair<UCHAR, UCHAR>, 6> kSpanholt1Formats{
    {{2, 2}, {2, 3}, {4, 2}, {6, 2}, {8, 2}, {6, 3}}};
// Frames of a full-speed packet at 48 kHz and the header sizes of the headered packets.
inline constexpr USHORT kSpanholt1Frames = 49;
inline constexpr USHORT kHeaderedInBytes = 6;
inline constexpr USHORT kHeaderedOutBytes = 104;
// Second generation: 32 header bytes and 28 bytes per channel; alternate a carries 2a channels.
inline constexpr USHORT kSpanholt2Header = 32;
inline constexpr USHORT kSpanholt2ChannelBytes = 28;
inline constexpr UCHAR kSpanholt2Alternates = 8;
inline constexpr UCHAR kKastroAlternates = 12;

void midiAndAsync(DescriptorBuilder& builder, USHORT bulkSize) {
  builder.interfaceDescriptor(3, 0, kVendorClass)
      .endpoint(0x03, kBulk, bulkSize, 0)
      .endpoint(0x83, kBulk, bulkSize, 0)
      .interfaceDescriptor(4, 0, kVendorClass)
      .endpoint(0x04, kBulk, bulkSize, 0)
      .endpoint(0x84, kBulk, bulkSize, 0);
}

std::vector<EndpointRole> midiAndAsyncRoles(UCHAR configurationValue) {
  return {{configurationValue, 3, 0x03, EndpointUse::zvOut},
          {configurationValue, 3, 0x83, EndpointUse::zvIn},
          {configurationValue, 4, 0x04, EndpointUse::asyncOut},
          {configurationValue, 4, 0x84, EndpointUse::asyncIn}};
}

}  // namespace

// The first configuration holds interfaces 0 to 3 without endpoints; the second streams input on
// interface 0 and output on interface 1 in headered packets.
FamilyShape spanholt1Shape() {
  DescriptorBuilder first(1);
  for (UCHAR number = 0; number < 4; ++number) {
    first.interfaceDescriptor(number, 0, kVendorClass);
  }
  DescriptorBuilder second(2);
  for (const auto& [number, address, header] : std::initializer_list<std::tuple<UCHAR, UCHAR, USHORT>>{
           {0, 0x81, kHeaderedInBytes}, {1, 0x01, kHeaderedOutBytes}}) {
    second.interfaceDescriptor(number, 0, kVendorClass);
    UCHAR alternate = 1;
    for (const UCHAR frameBytes : kSpanholt1FrameBytes) {
      second.interfaceDescriptor(number, alternate++, kVendorClass)
          .endpoint(address, kIsoAsync, static_cast<USHORT>(header + kSpanholt1Frames * frameBytes), 1);
    }
  }
  second.interfaceDescriptor(2, 0, kVendorClass);
  midiAndAsync(second, kFullSpeedBulk);
  FamilyShape shape;
  shape.descriptors = familyDescriptors(FamilyKey::spanholt1, {first.bytes(), second.bytes()}, u"VOSTREL");
  shape.speed = UsbSpeed::full;
  for (const UCHAR number : {UCHAR{0}, UCHAR{1}}) {
    UCHAR alternate = 2;
    for (const auto& [channels, bytes] : kSpanholt1Formats) {
      shape.formats.push_back({2, number, alternate++, channels, bytes});
    }
  }
  shape.roles = {{2, 1, 0x01, EndpointUse::audioOut}, {2, 0, 0x81, EndpointUse::audioIn}};
  for (const EndpointRole& role : midiAndAsyncRoles(2)) {
    shape.roles.push_back(role);
  }
  shape.rates = {48000};
  return shape;
}

// Input on interface 1 (interrupt IN), output on interface 2 (interrupt OUT).
FamilyShape spanholt2Shape() {
  DescriptorBuilder builder;
  builder.interfaceDescriptor(0, 0, kVendorClass);
  for (const auto& [number, address] : std::initializer_list<std::pair<UCHAR, UCHAR>>{{1, 0x81}, {2, 0x02}}) {
    builder.interfaceDescriptor(number, 0, kVendorClass);
    for (UCHAR alternate = 1; alternate <= kSpanholt2Alternates; ++alternate) {
      const USHORT size = static_cast<USHORT>(kSpanholt2Header + kSpanholt2ChannelBytes * 2 * alternate);
      builder.interfaceDescriptor(number, alternate, kVendorClass).endpoint(address, kInterrupt, size, 1);
    }
  }
  midiAndAsync(builder, kHighSpeedBulk);
  FamilyShape shape;
  shape.descriptors = familyDescriptors(FamilyKey::spanholt2, {builder.bytes()}, u"VOSTREL");
  shape.roles = midiAndAsyncRoles(1);
  shape.roles.insert(shape.roles.begin(), {{1, 2, 0x02, EndpointUse::audioOut}, {1, 1, 0x81, EndpointUse::audioIn}});
  shape.rates = {48000};
  return shape;
}

// The first configuration is one the driver discards; the second streams output on interface 1 and
// input on interface 2, alternate a carrying a channels at 24 bits.
FamilyShape kastroShape() {
  DescriptorBuilder first(1);
  first.interfaceDescriptor(0, 0, kVendorClass)
      .interfaceDescriptor(0, 1, kVendorClass)
      .endpoint(0x01, kIsoAsync, 2 * 3 * 13, 1);
  DescriptorBuilder second(2);
  second.interfaceDescriptor(0, 0, kVendorClass);
  for (const auto& [number, address] : std::initializer_list<std::pair<UCHAR, UCHAR>>{{1, 0x01}, {2, 0x82}}) {
    second.interfaceDescriptor(number, 0, kVendorClass);
    for (UCHAR alternate = 1; alternate <= kKastroAlternates; ++alternate) {
      // 13 frames of a high-speed packet at 96 kHz, 3 bytes a sample.
      second.interfaceDescriptor(number, alternate, kVendorClass)
          .endpoint(address, kIsoAsync, static_cast<USHORT>(13 * 3 * alternate), 1);
    }
  }
  FamilyShape shape;
  shape.descriptors = familyDescriptors(FamilyKey::kastro, {first.bytes(), second.bytes()}, u"Wellmark");
  shape.roles = {{2, 1, 0x01, EndpointUse::audioOut}, {2, 2, 0x82, EndpointUse::audioIn}};
  for (const UCHAR number : {UCHAR{1}, UCHAR{2}}) {
    for (UCHAR alternate = 1; alternate <= kKastroAlternates; ++alternate) {
      shape.formats.push_back({2, number, alternate, alternate, 3});
    }
  }
  shape.rates = {44100, 48000, 96000};
  return shape;
}

}  // namespace hardware::shapes

// The maker's platform families: vendor-class interfaces whose formats the driver completes itself.
#include <tuple>
#include <utility>

#include "FamilyShapes.h"

namespace hardware::shapes {

namespace {

// Bytes of one high-speed packet of c channels of s bytes at up to 192 kHz (25 frames).
USHORT highSpeedPacket(UCHAR channels, UCHAR sampleBytes) {
  return static_cast<USHORT>(25 * channels * sampleBytes);
}

void zvPair(DescriptorBuilder& builder, UCHAR number, UCHAR out, UCHAR in, UCHAR attributes, USHORT size) {
  builder.interfaceDescriptor(number, 0, kVendorClass)
      .endpoint(out, attributes, size, attributes == kBulk ? 0 : 1)
      .endpoint(in, attributes, size, attributes == kBulk ? 0 : 1);
}

}  // namespace

FamilyShape bulkPlatformShape() {
  DescriptorBuilder builder;
  builder.interfaceDescriptor(0, 0, kVendorClass)
      .interfaceDescriptor(0, 1, kVendorClass)
      .endpoint(0x02, kBulk, kHighSpeedBulk, 0)
      .endpoint(0x03, kIso, 4, 1)
      .interfaceDescriptor(1, 0, kVendorClass)
      .interfaceDescriptor(1, 1, kVendorClass)
      .endpoint(0x86, kBulk, kHighSpeedBulk, 0);
  zvPair(builder, 2, 0x04, 0x85, kBulk, kHighSpeedBulk);
  FamilyShape shape;
  shape.descriptors = familyDescriptors(FamilyKey::bulkPlatform, {builder.bytes()}, u"VARNEL");
  shape.roles = {{1, 0, 0x02, EndpointUse::audioOut}, {1, 0, 0x03, EndpointUse::keepAlive},
                 {1, 1, 0x86, EndpointUse::audioIn},  {1, 2, 0x04, EndpointUse::zvOut},
                 {1, 2, 0x85, EndpointUse::zvIn}};
  shape.rates = {44100, 48000, 88200, 96000};
  return shape;
}

FamilyShape interruptStreamingShape() {
  DescriptorBuilder builder;
  builder.interfaceDescriptor(0, 0, kVendorClass)
      .interfaceDescriptor(0, 1, kVendorClass)
      .endpoint(0x01, kIsoAsync, 1024, 1)
      .interfaceDescriptor(1, 0, kVendorClass)
      .interfaceDescriptor(1, 1, kVendorClass)
      .endpoint(0x81, kIso, 4, 1)
      .endpoint(0x82, kInterrupt, 1024, 1);
  zvPair(builder, 2, 0x04, 0x83, kInterrupt, 64);
  FamilyShape shape;
  shape.descriptors = familyDescriptors(FamilyKey::interruptStreaming, {builder.bytes()}, u"TOLVA");
  // The output alternate carries what the driver completes its vendor interface with at high speed: 4 channels of
  // 24 bits. The input is not isochronous: bit-sliced blocks over the interrupt IN endpoint.
  shape.formats = {{1, 0, 1, 4, 3}};
  shape.roles = {{1, 0, 0x01, EndpointUse::audioOut}, {1, 1, 0x81, EndpointUse::feedback},
                 {1, 1, 0x82, EndpointUse::audioIn},  {1, 2, 0x04, EndpointUse::zvOut},
                 {1, 2, 0x83, EndpointUse::zvIn}};
  shape.rates = {44100, 48000, 88200, 96000};
  return shape;
}

// Interface 1 carries the output and interface 2 the input: alternates 1 and 2 isochronous (the
// isochronous set), 3 to 8 interrupt (the interrupt set), 4 channels at 32 bits.
FamilyShape zelm20Shape() {
  const USHORT size = highSpeedPacket(4, 4);
  DescriptorBuilder builder;
  builder.interfaceDescriptor(0, 0, kVendorClass);
  for (const auto& [number, address] : std::initializer_list<std::pair<UCHAR, UCHAR>>{{1, 0x01}, {2, 0x82}}) {
    builder.interfaceDescriptor(number, 0, kVendorClass);
    for (UCHAR alternate = 1; alternate <= 8; ++alternate) {
      builder.interfaceDescriptor(number, alternate, kVendorClass)
          .endpoint(address, alternate <= 2 ? kIsoAsync : kInterrupt, size, 1);
    }
  }
  zvPair(builder, 3, 0x03, 0x83, kBulk, kHighSpeedBulk);
  FamilyShape shape;
  shape.descriptors = familyDescriptors(FamilyKey::zelm20, {builder.bytes()}, u"VARNEL");
  for (const UCHAR number : {UCHAR{1}, UCHAR{2}}) {
    for (const UCHAR alternate : {UCHAR{1}, UCHAR{2}}) {
      shape.formats.push_back({1, number, alternate, 4, 4});
    }
  }
  shape.roles = {{1, 1, 0x01, EndpointUse::audioOut}, {1, 2, 0x82, EndpointUse::audioIn},
                 {1, 3, 0x03, EndpointUse::zvOut},    {1, 3, 0x83, EndpointUse::zvIn}};
  shape.rates = {44100, 48000, 88200, 96000, 176400, 192000};
  return shape;
}

// Interface 1 (output, 4 channels) and interface 2 (input, 6 channels) at 24 bits, alternates 1 and 2: vendor
// class with the audio streaming subclass, as the platform's devices declare them.
FamilyShape zelm192Shape() {
  constexpr UCHAR kStreamingSubclass = 2;
  std::vector<AlternateFormat> formats;
  DescriptorBuilder builder;
  builder.interfaceDescriptor(0, 0, kVendorClass);
  for (const auto& [number, address, channels] :
       std::initializer_list<std::tuple<UCHAR, UCHAR, UCHAR>>{{1, 0x01, 4}, {2, 0x82, 6}}) {
    builder.interfaceDescriptor(number, 0, kVendorClass, kStreamingSubclass);
    for (UCHAR alternate = 1; alternate <= 2; ++alternate) {
      builder.interfaceDescriptor(number, alternate, kVendorClass, kStreamingSubclass)
          .endpoint(address, kIsoAsync, highSpeedPacket(channels, 3), 1);
      formats.push_back({1, number, alternate, channels, 3});
    }
  }
  zvPair(builder, 3, 0x03, 0x83, kBulk, kHighSpeedBulk);
  FamilyShape shape;
  shape.descriptors = familyDescriptors(FamilyKey::zelm192, {builder.bytes()}, u"VARNEL");
  shape.formats = std::move(formats);
  shape.roles = {{1, 1, 0x01, EndpointUse::audioOut}, {1, 2, 0x82, EndpointUse::audioIn},
                 {1, 3, 0x03, EndpointUse::zvOut},    {1, 3, 0x83, EndpointUse::zvIn}};
  shape.rates = {44100, 48000, 88200, 96000, 176400, 192000};
  return shape;
}

}  // namespace hardware::shapes

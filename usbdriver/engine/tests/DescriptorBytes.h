// Builds configuration descriptor sets byte by byte for the parser tests, well-formed or not. Each call appends
// one descriptor; bytes() patches wTotalLength of a leading configuration descriptor to the set's size unless
// totalLength() fixed it.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <vector>

#include "devices/DeviceIdentity.h"
#include "engine/UsbConfiguration.h"

class DescriptorBytes {
 public:
  DescriptorBytes& configuration(std::uint8_t numInterfaces, std::uint8_t length = 9);
  DescriptorBytes& association(std::uint8_t firstInterface, std::uint8_t count, std::uint8_t length = 8);
  DescriptorBytes& interface(std::uint8_t number, std::uint8_t alternate, std::uint8_t numEndpoints,
                             std::uint8_t interfaceClass, std::uint8_t subClass, std::uint8_t length = 9);
  DescriptorBytes& audioControl(std::uint8_t number) { return interface(number, 0, 0, 1, 1); }
  DescriptorBytes& audioStreaming(std::uint8_t number, std::uint8_t alternate, std::uint8_t numEndpoints) {
    return interface(number, alternate, numEndpoints, 1, 2);
  }
  DescriptorBytes& endpoint(std::uint8_t address, std::uint8_t attributes, std::uint16_t maxPacketSize,
                            std::uint8_t interval, std::uint8_t length = 9);
  DescriptorBytes& isoIn(std::uint8_t address, std::uint16_t maxPacketSize) {
    return endpoint(address, 0x05, maxPacketSize, 1);
  }
  DescriptorBytes& isoOut(std::uint8_t address, std::uint16_t maxPacketSize) {
    return endpoint(address, 0x09, maxPacketSize, 1);
  }
  DescriptorBytes& classEndpoint(std::uint8_t attributes, std::uint8_t lockDelayUnits, std::uint16_t lockDelay,
                                 std::uint8_t length = 7);
  DescriptorBytes& companion();
  // An AS_GENERAL descriptor (subtype 1).
  DescriptorBytes& streamingGeneral();
  // A Type-I format with discrete rates; rateCount, when given, replaces bSamFreqType.
  DescriptorBytes& format(std::uint8_t channels, std::uint8_t bits, const std::vector<std::uint32_t>& rates,
                          int rateCount = -1);
  DescriptorBytes& formatRange(std::uint8_t channels, std::uint8_t bits, std::uint32_t lowest, std::uint32_t highest);
  // An audio-control header (subtype 1) of the given length, filled with 0xAC behind its head.
  DescriptorBytes& controlHeader(std::uint8_t length = 9);
  // A USB Audio Class 2 clock source (subtype 10).
  DescriptorBytes& clockSource(std::uint8_t id);
  // A HID descriptor listing a report descriptor and then further class descriptors.
  DescriptorBytes& hid(std::uint8_t numDescriptors);
  DescriptorBytes& raw(std::initializer_list<std::uint8_t> bytes);
  DescriptorBytes& totalLength(std::uint16_t length);

  std::vector<std::uint8_t> bytes() const;

 private:
  void add(std::initializer_list<std::uint8_t> bytes);
  // Exactly length bytes: the head, cut or padded with filler.
  void addPadded(std::initializer_list<std::uint8_t> head, std::uint8_t length, std::uint8_t filler = 0xEE);
  void addRate(std::uint32_t rate);

  std::vector<std::uint8_t> mBytes;
  int mTotalLength = -1;
};

struct ConfigurationDeleter {
  void operator()(UsbConfiguration* configuration) const { configuration->destroyAndDelete(1); }
};
using ConfigurationPtr = std::unique_ptr<UsbConfiguration, ConfigurationDeleter>;

// A new configuration parsed from the bytes; parsed tells whether parse answered true.
ConfigurationPtr parseConfiguration(const std::vector<std::uint8_t>& bytes, bool* parsed = nullptr,
                                    DeviceIdentity identity = {});

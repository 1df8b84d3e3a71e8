/*
 * Appends descriptors to one byte vector and hands out a copy of it as a complete set. Each
 * builder call writes its fields in wire order, with multi-byte values low byte first, and returns
 * the builder so that calls can be chained. Lengths and counts given by the caller are written as
 * they are, which lets a test build sets that contradict themselves. parseConfiguration then runs
 * the real parser over such bytes and returns the resulting configuration.
 */
#include "DescriptorBytes.h"

#include "kernel/ByteReader.h"

namespace {

std::uint8_t low(std::uint32_t value) {
  return static_cast<std::uint8_t>(value & 0xFF);
}

std::uint8_t high(std::uint32_t value) {
  return static_cast<std::uint8_t>((value >> 8) & 0xFF);
}

}  // namespace

// The total length in bytes 2 and 3 stays 0 until bytes() fills it in. The last two fields say
// bus-powered and 100 mA, as 50 counts units of 2 mA.
DescriptorBytes& DescriptorBytes::configuration(std::uint8_t numInterfaces, std::uint8_t length) {
  addPadded({length, 0x02, 0, 0, numInterfaces, 1, 4, 0x80, 50}, length);
  return *this;
}

DescriptorBytes& DescriptorBytes::association(std::uint8_t firstInterface, std::uint8_t count, std::uint8_t length) {
  addPadded({length, 0x0B, firstInterface, count, 1, 0, 0, 0}, length);
  return *this;
}

DescriptorBytes& DescriptorBytes::interface(std::uint8_t number, std::uint8_t alternate, std::uint8_t numEndpoints,
                                            std::uint8_t interfaceClass, std::uint8_t subClass, std::uint8_t length) {
  addPadded({length, 0x04, number, alternate, numEndpoints, interfaceClass, subClass, 0, 0}, length);
  return *this;
}

// The standard endpoint descriptor has 7 bytes; the audio form adds the refresh and synch address
// bytes, here 3 and 0x82. A length of 7 cuts these two off.
DescriptorBytes& DescriptorBytes::endpoint(std::uint8_t address, std::uint8_t attributes, std::uint16_t maxPacketSize,
                                           std::uint8_t interval, std::uint8_t length) {
  addPadded({length, 0x05, address, attributes, low(maxPacketSize), high(maxPacketSize), interval, 3, 0x82}, length);
  return *this;
}

DescriptorBytes& DescriptorBytes::classEndpoint(std::uint8_t attributes, std::uint8_t lockDelayUnits,
                                                std::uint16_t lockDelay, std::uint8_t length) {
  addPadded({length, 0x25, 1, attributes, lockDelayUnits, low(lockDelay), high(lockDelay)}, length);
  return *this;
}

DescriptorBytes& DescriptorBytes::companion() {
  add({6, 0x30, 0, 0, 0, 0});
  return *this;
}

DescriptorBytes& DescriptorBytes::streamingGeneral() {
  add({7, 0x24, 1, 1, 1, 1, 0});
  return *this;
}

DescriptorBytes& DescriptorBytes::format(std::uint8_t channels, std::uint8_t bits,
                                         const std::vector<std::uint32_t>& rates, int rateCount) {
  // Eight fixed bytes and three for each rate: two rates make 14. The field is one byte, so from
  // 83 rates on it wraps, 257 becoming 1.
  const auto length = static_cast<std::uint8_t>(8 + 3 * rates.size());
  // Replaces only the count byte; the length and the rates written still follow the vector, so the
  // two can disagree.
  const auto count = static_cast<std::uint8_t>(rateCount < 0 ? rates.size() : rateCount);
  add({length, 0x24, 2, 1, channels, static_cast<std::uint8_t>((bits + 7) / 8), bits, count});
  for (std::uint32_t rate : rates) {
    addRate(rate);
  }
  return *this;
}

DescriptorBytes& DescriptorBytes::formatRange(std::uint8_t channels, std::uint8_t bits, std::uint32_t lowest,
                                              std::uint32_t highest) {
  // A rate count of 0 announces a continuous range, given by its lowest and highest rate. Bits are
  // rounded up to whole bytes: 20 bits take 3.
  add({14, 0x24, 2, 1, channels, static_cast<std::uint8_t>((bits + 7) / 8), bits, 0});
  addRate(lowest);
  addRate(highest);
  return *this;
}

DescriptorBytes& DescriptorBytes::controlHeader(std::uint8_t length) {
  addPadded({length, 0x24, 1}, length, 0xAC);
  return *this;
}

DescriptorBytes& DescriptorBytes::clockSource(std::uint8_t id) {
  add({8, 0x24, 10, id, 1, 7, 0, 0});
  return *this;
}

DescriptorBytes& DescriptorBytes::hid(std::uint8_t numDescriptors) {
  // Two descriptors make 12 bytes, the list being 22 40 00 23 41 00: a type and a two-byte length
  // for each.
  const auto length = static_cast<std::uint8_t>(6 + 3 * numDescriptors);
  add({length, 0x21, 0x11, 0x01, 0, numDescriptors});
  for (int i = 0; i < numDescriptors; ++i) {
    add({static_cast<std::uint8_t>(0x22 + i), static_cast<std::uint8_t>(0x40 + i), 0});
  }
  return *this;
}

DescriptorBytes& DescriptorBytes::raw(std::initializer_list<std::uint8_t> bytes) {
  add(bytes);
  return *this;
}

DescriptorBytes& DescriptorBytes::totalLength(std::uint16_t length) {
  mTotalLength = length;
  return *this;
}

std::vector<std::uint8_t> DescriptorBytes::bytes() const {
  std::vector<std::uint8_t> bytes = mBytes;
  // Only a set that starts with a configuration descriptor is patched, and only in the copy, so
  // more descriptors can be appended afterwards.
  if (bytes.size() >= 4 && bytes[1] == 0x02) {
    // mTotalLength is an int with -1 for not set, so a fixed length of 0 is also written.
    const auto total = static_cast<std::uint32_t>(mTotalLength >= 0 ? mTotalLength : bytes.size());
    bytes[2] = low(total);
    bytes[3] = high(total);
  }
  return bytes;
}

void DescriptorBytes::add(std::initializer_list<std::uint8_t> bytes) {
  mBytes.insert(mBytes.end(), bytes);
}

void DescriptorBytes::addPadded(std::initializer_list<std::uint8_t> head, std::uint8_t length, std::uint8_t filler) {
  // With a head of 9 bytes, a length of 4 keeps the first four, 12 adds three fillers and 0
  // appends nothing.
  for (std::size_t i = 0; i < length; ++i) {
    mBytes.push_back(i < head.size() ? head.begin()[i] : filler);
  }
}

void DescriptorBytes::addRate(std::uint32_t rate) {
  // Rates take three bytes: 48000, or 0xBB80, is written as 80 BB 00. Bits above the 24th are
  // dropped.
  add({low(rate), high(rate), static_cast<std::uint8_t>(rate >> 16)});
}

// Returns the configuration even when parse failed, so a test can look at what was kept; parsed
// may be null.
ConfigurationPtr parseConfiguration(const std::vector<std::uint8_t>& bytes, bool* parsed, DeviceIdentity identity) {
  ConfigurationPtr configuration(new UsbConfiguration);
  ByteReader reader(bytes.data(), static_cast<ULONG>(bytes.size()));
  const bool result = configuration->parse(reader, identity);
  if (parsed != nullptr) {
    *parsed = result;
  }
  return configuration;
}

// Reads arbitrary bytes as the configuration descriptor sets of one of a few device families: the bounded read,
// the raw patches, the per-device edits and the family completion, then the device image fill and its search.
// The image must come out bounded whatever the bytes say.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "FuzzInput.h"
#include "devices/DeviceCapabilities.h"
#include "devices/DeviceNames.h"
#include "devices/DeviceTable.h"
#include "devices/StreamingAltSetting.h"
#include "engine/ConfigurationReading.h"
#include "kernel/ByteReader.h"
#include "kernel/ObjectList.h"
#include "machine/LogSink.h"
#include "vncore/Trace.h"

namespace {

// The input picks an entry by index modulo the size of this table, so adding, removing or moving
// an entry changes the device that a saved input runs as.
const DeviceIdentity kIdentities[] = {
    {0x1234, 0x5678, 0x0100},
    identityOf(DeviceKeys::W01),
    identityOf(DeviceKeys::X13),
    identityOf(DeviceKeys::X14),
    identityOf(DeviceKeys::X16),
    identityOf(DeviceKeys::X17),
    identityOf(DeviceKeys::X18),
    identityOf(DeviceKeys::X38),
    identityOf(DeviceKeys::X52),
    identityOf(DeviceKeys::V18),
    identityOf(DeviceLabels::B1),
    identityOf(DeviceLabels::B13),
    identityOf(DeviceLabels::D1),
    identityOf(DeviceLabels::D10),
    identityOf(DeviceLabels::U0),
    identityOf(DeviceLabels::U12),
    identityOf(DeviceLabels::T3),
    identityOf(DeviceLabels::W1),
    identityOf(DeviceLabels::X10, 0x0100),
    identityOf(ListOnlyDevices::VostrelSpanholt1A),
    identityOf(ListOnlyDevices::VostrelSpanholt2A),
};

// Walks every slot of the fixed arrays, not just those within the counts, so a bad count in an
// unused entry is found too. The first bad value makes the result false for good, and the process
// aborts at the end.
void checkBounded(const HWDeviceInfo& image) {
  bool bounded = image.configurationCount <= HWDeviceInfo::kMaxConfigurations && image.reserved == 0;
  for (const HWConfigurationEntry& configuration : image.configurations) {
    bounded = bounded && configuration.interfaceCount <= HWConfigurationEntry::kMaxInterfaces;
    for (const HWInterfaceEntry& interface : configuration.interfaces) {
      bounded = bounded && interface.formatCount <= HWInterfaceEntry::kMaxFormats;
      for (const HWFormatEntry& entry : interface.formats) {
        bounded = bounded && entry.endpointCount <= HWFormatEntry::kMaxEndpoints &&
                  entry.format.rateCount <= HWFormatDescription::kMaxRates;
      }
    }
  }
  if (!bounded) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Core::quietDebugOutput = 1;
  FuzzInput input(data, size);
  // The choice takes four bytes, then flags and split take one each, so the descriptor bytes start
  // at offset 6 of the input.
  const DeviceIdentity identity = kIdentities[input.below(sizeof(kIdentities) / sizeof(kIdentities[0]))];
  // Bit 0 sets the type to 0, bit 1 goes into the context, bit 2 into the first search, and bits 4
  // to 7 are the number of configurations. With 0x25 the type is 0, the context bit is 0, the
  // search flag is set and the number is 2.
  const std::uint8_t flags = input.take<std::uint8_t>();
  const std::uint8_t split = input.take<std::uint8_t>();
  DeviceCapabilities capabilities(identity.idVendor, identity.idProduct, identity.bcdDevice);
  if ((flags & 1) != 0) {
    capabilities.setType(0);
  }
  // From 0 to 15, and not tied to the two sets read below, so the declared number may disagree
  // with what is found.
  const UCHAR numConfigurations = static_cast<UCHAR>(flags >> 4);
  const DescriptorContext context{identity, capabilities, static_cast<UCHAR>((flags >> 1) & 1), numConfigurations};

  // Two sets: the first split bytes, then the rest, as a device with two configurations would answer.
  const std::vector<std::uint8_t> first = input.bytes(split);
  // The first set has at most 255 bytes. When the input ends before split bytes, this one is
  // empty.
  const std::vector<std::uint8_t> second = input.rest();
  ObjectList configurations;
  // Both sets go into the same list, and the second is read whatever came of the first.
  for (const std::vector<std::uint8_t>* set : {&first, &second}) {
    ByteReader reader(set->data(), static_cast<ULONG>(set->size()));
    ConfigurationReading::readConfiguration(configurations, reader, context);
  }
  auto* image = new HWDeviceInfo;
  ConfigurationReading::describeDevice(*image, configurations, identity, numConfigurations);
  // Checked before the searches, which work on this image and would otherwise run on counts beyond
  // its arrays.
  checkBounded(*image);
  for (ULONG rate : {44100u, 48000u, 96000u}) {
    findStreamingAltSetting(*image, 0, rate, 24, 2, (flags & 4) != 0, true);
    findStreamingAltSetting(*image, 1, rate, 16, 2, false, false);
  }
  delete image;
  // The list is filled anew for each input, so its objects are released here, after the image has
  // been made from them.
  configurations.releaseAll();
  machine::LogSink::instance().clear();
  return 0;
}

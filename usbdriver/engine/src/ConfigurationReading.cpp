/*
 * Turns a raw configuration descriptor into a UsbConfiguration and corrects it for particular
 * devices. readConfiguration works in two stages: byte patches on a private copy before parsing,
 * then edits of the parsed objects once the configuration is in the list. The edits change
 * interfaces, endpoints and format descriptors in place, mostly by walking the audio-streaming
 * interfaces with a callback. describeDevice goes the other way and fills a flat HWDeviceInfo from
 * the list, which the edits for X17 also use to find out which formats exist.
 */
#include "engine/ConfigurationReading.h"

#include <cstring>

#include "ListAccess.h"
#include "devices/DeviceCapabilities.h"
#include "devices/DeviceNames.h"
#include "devices/KastroModel.h"
#include "devices/StreamingAltSetting.h"
#include "engine/DeviceQuirks.h"
#include "engine/UsbClassDescriptor.h"
#include "engine/UsbConfiguration.h"
#include "engine/UsbEndpoint.h"
#include "engine/UsbInterface.h"
#include "kernel/ByteReader.h"
#include "vncore/Memory.h"
#include "vncore/Trace.h"

namespace {

using namespace DeviceKeys;

// The offset counts from the first byte of the configuration descriptor.
struct RawPatch {
  ULONG offset;
  UCHAR value;
};

// Turn the first three interfaces into audio interfaces (a 9-byte configuration descriptor followed by 9-byte
// interface descriptors).
constexpr RawPatch kX13Patches[] = {{14, 1}, {15, 1}, {23, 1}, {24, 2}, {32, 1}, {33, 2}};
// Offset 14 is 9 + 5, the class byte of the first interface descriptor, and 15 its subclass. Class
// 1 with subclass 2 is audio streaming.
constexpr RawPatch kX14Patches[] = {{14, 1}, {15, 2}};

constexpr KnownDevice kCompletedDevices[] = {X13, X14, W02, V14, X19, X20, X21, X22, X23, X24, X25, X26,
                                             X27, X28, X29, X30, X31, X32, X33, X34, X35, X36, X37};

// Bytes 2 and 3 hold wTotalLength, low byte first. The smaller of that and the bytes held is used:
// a total of 110 gives 110 with 200 bytes held, but 64 with 64 held. With fewer than 4 bytes the
// field cannot be read and everything held counts.
ULONG boundedLength(const ByteReader& reader) {
  const ULONG held = reader.remaining();
  const ULONG total = held >= 4 ? static_cast<ULONG>(reader.peek(2) | (reader.peek(3) << 8)) : held;
  return total < held ? total : held;
}

template <size_t N>
void applyPatches(UCHAR* bytes, ULONG length, const RawPatch (&patches)[N]) {
  for (const RawPatch& patch : patches) {
    // A short descriptor simply misses the patches beyond its end.
    if (patch.offset < length) {
      bytes[patch.offset] = patch.value;
    }
  }
}

bool isStreamingInterface(const UsbInterface& interface) {
  return interface.isAudioStreamingIn() || interface.isAudioStreamingOut();
}

// Calls edit for the interface object and each alternate setting of every audio-streaming interface.
template <typename Edit>
void forEachStreamingAlternate(const ObjectList& configurations, Edit edit) {
  ObjectList::Reader list(configurations);
  for (LONG c = 0; c < list.count(); ++c) {
    const auto* configuration = static_cast<const UsbConfiguration*>(list.at(c));
    for (LONG i = 0; i < configuration->interfaceCount(); ++i) {
      UsbInterface* interface = configuration->interfaceAt(i);
      if (!isStreamingInterface(*interface)) {
        continue;
      }
      edit(*interface);
      for (LONG a = 0; a < interface->alternateCount(); ++a) {
        edit(*interface->alternateAt(a));
      }
    }
  }
}

// Visits the class descriptors of the interface object as well as those of its alternate settings.
// They are not all format descriptors, so the callback has to check the type where that matters.
template <typename Edit>
void forEachStreamingFormat(const ObjectList& configurations, Edit edit) {
  forEachStreamingAlternate(configurations, [&](UsbInterface& alternate) {
    for (LONG k = 0; k < alternate.classDescriptorCount(); ++k) {
      edit(*alternate.classDescriptorAt(k));
    }
  });
}

// Changes the class descriptor at index 1 of alternate setting 1. If the configuration, interface,
// alternate setting or descriptor is missing, nothing happens.
void setChannelsOfFirstFormat(UsbConfiguration* configuration, UCHAR interfaceNumber, UCHAR channels) {
  UsbInterface* interface = configuration != nullptr ? configuration->findInterface(interfaceNumber) : nullptr;
  UsbInterface* alternate = interface != nullptr ? interface->findAlternate(1) : nullptr;
  UsbClassDescriptor* descriptor = alternate != nullptr ? alternate->classDescriptorAt(1) : nullptr;
  if (descriptor != nullptr) {
    descriptor->setChannels(channels);
  }
}

// Has to run before parsing, since the parsed interfaces take their class from these bytes.
void applyRawPatches(DeviceIdentity id, UCHAR* bytes, ULONG length) {
  if (id.is(X13)) {
    applyPatches(bytes, length, kX13Patches);
  } else if (id.is(X14)) {
    applyPatches(bytes, length, kX14Patches);
  }
}

// Listed devices match directly; the others qualify through their device family or a completion
// rule.
bool needsDescriptorCompletion(DeviceIdentity id) {
  for (const KnownDevice& device : kCompletedDevices) {
    if (id.is(device)) {
      return true;
    }
  }
  return id.isVostrelSpanholt() || id.isTrellisCompatible() || id.decodeKastroModel(nullptr) ||
         DeviceQuirks::hasCompletionRule(id);
}

// Drops the 16-bit formats if either of two 24-bit alternate settings is found. If the image
// cannot be allocated, all formats stay.
void limitFormatsForX17(ObjectList& configurations, const DescriptorContext& context) {
  auto* image = static_cast<HWDeviceInfo*>(Core::alloc(sizeof(HWDeviceInfo)));
  if (image == nullptr) {
    return;
  }
  ConfigurationReading::describeDevice(*image, configurations, context.identity, context.numConfigurations);
  if (findStreamingAltSetting(*image, 0, 96000, 24, 2, true, false).found != 0) {
    ConfigurationReading::clearFormatsWithResolution(configurations, 16);
  }
  // The image was taken before any clearing, so this search does not see the effect of the first
  // one. If both succeed, the second clearing finds nothing left to do.
  if (findStreamingAltSetting(*image, 0, 44100, 24, 2, true, true).found != 0) {
    ConfigurationReading::clearFormatsWithResolution(configurations, 16);
  }
  Core::free(image);
}

// Covers the endpoints of the interface object and of every alternate setting, so the choice of
// setting makes no difference.
void useStreamingEndpointsAsBulk(const ObjectList& configurations) {
  forEachStreamingAlternate(configurations, [](UsbInterface& alternate) {
    for (LONG e = 0; e < alternate.endpointCount(); ++e) {
      alternate.endpointAt(e)->useAsBulk();
    }
  });
}

// MIDI streaming interfaces lose their endpoint count and class codes, so they count as no kind of interface.
void removeMidiStreaming(const ObjectList& configurations) {
  ObjectList::Reader list(configurations);
  for (LONG c = 0; c < list.count(); ++c) {
    const auto* configuration = static_cast<const UsbConfiguration*>(list.at(c));
    for (LONG i = 0; i < configuration->interfaceCount(); ++i) {
      UsbInterface* interface = configuration->interfaceAt(i);
      if (interface->isMidiStreaming()) {
        UsbInterfaceFields& fields = interface->fields();
        fields.bNumEndpoints = 0;
        fields.bInterfaceClass = 0;
        fields.bInterfaceSubClass = 0;
        fields.bInterfaceProtocol = 0;
      }
    }
  }
}

// Runs over the whole list each time a configuration is added, so an edit placed here must
// tolerate configurations it has already changed. The tests are independent, and several can apply
// to one device in the order given.
void applyDeviceEdits(ObjectList& configurations, const DescriptorContext& context) {
  const DeviceIdentity id = context.identity;
  if (id.is(X16)) {
    UsbConfiguration* first = ListAccess::entryAt<UsbConfiguration>(configurations, 0);
    setChannelsOfFirstFormat(first, 1, 8);
    setChannelsOfFirstFormat(first, 2, 8);
  }
  if (id.is(X17)) {
    limitFormatsForX17(configurations, context);
  }
  if (id.is(X18)) {
    removeMidiStreaming(configurations);
    // Unlike clearFormatsWithChannels, this checks no format type: any class descriptor reporting
    // more than 2 channels is cleared.
    forEachStreamingFormat(configurations, [](UsbClassDescriptor& descriptor) {
      if (descriptor.channels() > 2) {
        descriptor.clear();
      }
    });
  }
  // Comes before the mono promotion below, so that formats changed by the completion are promoted
  // too.
  if (needsDescriptorCompletion(id)) {
    DeviceQuirks::completeDescriptors(configurations, context.capabilities, context.interruptMode);
  }
  // Byte 15 of the capability record: mono formats become stereo ones, streaming endpoints bulk endpoints.
  if (context.capabilities.mBulkQuirk != 0) {
    ConfigurationReading::promoteMonoFormats(configurations);
    useStreamingEndpointsAsBulk(configurations);
  }
  // If the bulk quirk is set as well, mono formats have already become stereo by now and the last
  // call finds none to clear.
  if (id.is(X38)) {
    ConfigurationReading::removeSampleRate(configurations, 32000);
    ConfigurationReading::removeSampleRate(configurations, 88200);
    ConfigurationReading::removeSampleRate(configurations, 96000);
    ConfigurationReading::clearFormatsWithChannels(configurations, 1);
  }
}

}  // namespace

namespace ConfigurationReading {

bool readConfiguration(ObjectList& configurations, ByteReader& reader, const DescriptorContext& context) {
  // A length of 0, from an empty reader or a total length field of 0, counts as a failed read.
  const ULONG length = boundedLength(reader);
  if (length == 0) {
    return false;
  }
  auto* bytes = static_cast<UCHAR*>(Core::alloc(length));
  if (bytes == nullptr) {
    return false;
  }
  // The patches are applied to a copy, which leaves the reader's own bytes as they came from the
  // device.
  reader.read(bytes, length);
  applyRawPatches(context.identity, bytes, length);
  ByteReader patched(bytes, length);
  auto* configuration = new (std::nothrow) UsbConfiguration();
  const bool parsed = configuration != nullptr && configuration->parse(patched, context.identity);
  // The bytes are released right after parsing, so the configuration must not keep pointers into
  // them.
  Core::free(bytes);
  if (!parsed) {
    if (configuration != nullptr) {
      configuration->destroyAndDelete(1);
    }
    return false;
  }
  // Ownership passes to the list with this call; the configuration must not be deleted here if it
  // fails.
  if (!ListAccess::appendOrDestroy(configurations, configuration)) {
    Core::debugPrint("VLDevice::readConfiguration configuration list full\n");
    return false;
  }
  applyDeviceEdits(configurations, context);
  return true;
}

void clearFormatsWithChannels(const ObjectList& configurations, ULONG channels) {
  forEachStreamingFormat(configurations, [channels](UsbClassDescriptor& descriptor) {
    if (descriptor.isFormatTypeI() && descriptor.channels() == channels) {
      descriptor.clear();
    }
  });
}

void clearFormatsWithResolution(const ObjectList& configurations, ULONG bits) {
  forEachStreamingFormat(configurations, [bits](UsbClassDescriptor& descriptor) {
    if (descriptor.isFormatTypeI() && descriptor.resolution() == bits) {
      descriptor.clear();
    }
  });
}

void removeSampleRate(const ObjectList& configurations, ULONG rate) {
  forEachStreamingFormat(configurations, [rate](UsbClassDescriptor& descriptor) {
    if (!descriptor.isFormatTypeI()) {
      return;
    }
    if (descriptor.isContinuous()) {
      // A continuous range cannot have a single rate taken out, so the whole format goes: removing
      // 88200 from a range of 8000 to 96000 clears it. From a discrete list only the matching
      // entry is removed.
      if (descriptor.lowerRate() <= rate && rate <= descriptor.upperRate()) {
        descriptor.clear();
      }
      return;
    }
    for (ULONG k = 0; k < descriptor.rateCount(); ++k) {
      if (descriptor.rateAt(k) == rate) {
        descriptor.clearRate(k);
        // Stops at the first match, so a rate listed twice would keep its second entry.
        return;
      }
    }
  });
}

void promoteMonoFormats(const ObjectList& configurations) {
  forEachStreamingFormat(configurations, [](UsbClassDescriptor& descriptor) {
    if (descriptor.isFormatTypeI() && descriptor.channels() == 1) {
      descriptor.setChannels(2);
    }
  });
}

void describeDevice(HWDeviceInfo& image, const ObjectList& configurations, DeviceIdentity identity,
                    UCHAR numConfigurations) {
  // Zeroing first means that a configuration not in the list yet shows up as an all-zero entry.
  std::memset(&image, 0, sizeof(image));
  image.idVendor = identity.idVendor;
  image.idProduct = identity.idProduct;
  image.bcdDevice = identity.bcdDevice;
  // The count comes from the device's own number, not from the list. With 2 configurations and
  // only the first read so far, the image reports 2 and the second entry is zero.
  const ULONG count =
      numConfigurations < HWDeviceInfo::kMaxConfigurations ? numConfigurations : HWDeviceInfo::kMaxConfigurations;
  image.configurationCount = static_cast<UCHAR>(count);
  for (ULONG c = 0; c < count; ++c) {
    const UsbConfiguration* configuration = ListAccess::entryAt<UsbConfiguration>(configurations, static_cast<LONG>(c));
    if (configuration != nullptr) {
      configuration->describe(image.configurations[c], identity);
    }
  }
}

}  // namespace ConfigurationReading

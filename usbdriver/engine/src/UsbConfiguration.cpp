/*
 * Parses a configuration descriptor and the interfaces behind it into an owned list, then answers
 * lookups by number, position or kind. parse() reads the fixed header, then takes interfaces one
 * after another, passing over association descriptors, until another descriptor type or the end of
 * the data appears. An interface that fails to parse is dropped without failing the configuration.
 * The lookups return the first match in list order, or null.
 */
#include "engine/UsbConfiguration.h"

#include <new>

#include "DescriptorReading.h"
#include "ListAccess.h"
#include "engine/UsbInterface.h"
#include "usbspec/UsbDescriptors.h"

using ListAccess::findFirst;

namespace {

constexpr UCHAR kMinLength = 9;

// Passes over an interface association descriptor when the whole of it and the head of the next descriptor
// are there.
void skipAssociation(ByteReader& reader) {
  if (DescriptorReading::nextType(reader) == USB_INTERFACE_ASSOCIATION_DESCRIPTOR_TYPE &&
      reader.remaining() >= static_cast<ULONG>(reader.peek(0)) + 2) {
    DescriptorReading::skipNext(reader);
  }
}

}  // namespace

UsbConfiguration::~UsbConfiguration() = default;

bool UsbConfiguration::parse(ByteReader& reader, DeviceIdentity identity) {
  using namespace DescriptorReading;
  // Old interfaces and the raw copy go first, so parsing again starts empty and a failed header
  // leaves nothing stale.
  clear();
  DescriptorHead head;
  if (!openDescriptor(reader, kMinLength, USB_CONFIGURATION_DESCRIPTOR_TYPE, head)) {
    return false;
  }
  const USHORT totalLength = readWord(reader);
  mNumInterfaces = readByte(reader);
  mConfigurationValue = readByte(reader);
  mConfigurationStringIndex = readByte(reader);
  mAttributes = readByte(reader);
  mMaxPower = readByte(reader);
  // Moves to the end given by the descriptor's own length, so a header longer than the 9 bytes
  // known here is still passed over correctly.
  skipToEnd(reader, head);

  skipAssociation(reader);
  while (reader.remaining() > 0 && nextType(reader) == USB_INTERFACE_DESCRIPTOR_TYPE) {
    // Start and length are taken before parsing, because a failed parse may leave the reader
    // partway through the descriptor.
    const ULONG interfaceStart = reader.position();
    const UCHAR interfaceLength = reader.peek(0);
    auto* interface = new (std::nothrow) UsbInterface(this, nullptr);
    if (interface != nullptr && interface->parse(reader, identity)) {
      ListAccess::appendOrDestroy(mInterfaces, interface);
    } else {
      if (interface != nullptr) {
        interface->destroyAndDelete(1);
      }
      // Resuming right after the bad interface's head lets the loop go on; if its class or
      // endpoint descriptors follow, their type ends the loop.
      skipToEnd(reader, interfaceStart, interfaceLength);
    }
    skipAssociation(reader);
  }
  // The copy starts at the configuration header and is given the total length the device declared.
  mRawCopy.copyFrom(head.start, totalLength);
  return true;
}

void UsbConfiguration::clear() {
  mInterfaces.releaseAll();
  mRawCopy.clear();
  mNumInterfaces = 0;
  mConfigurationValue = 0;
  mConfigurationStringIndex = 0;
  mAttributes = 0;
  mMaxPower = 0;
}

UsbInterface* UsbConfiguration::findInterface(UCHAR number) const {
  return findFirst<UsbInterface>(
      mInterfaces, [number](const UsbInterface& interface) { return interface.interfaceNumber() == number; });
}

UsbInterface* UsbConfiguration::interfaceAt(LONG index) const {
  return ListAccess::entryAt<UsbInterface>(mInterfaces, index);
}

LONG UsbConfiguration::interfaceCount() const {
  return mInterfaces.count();
}

UsbInterface* UsbConfiguration::findAudioControlInterface() const {
  return findFirst<UsbInterface>(mInterfaces, [](const UsbInterface& interface) { return interface.isAudioControl(); });
}

UsbInterface* UsbConfiguration::findAudioInInterface() const {
  return findFirst<UsbInterface>(mInterfaces,
                                 [](const UsbInterface& interface) { return interface.isAudioStreamingIn(); });
}

UsbInterface* UsbConfiguration::findAudioOutInterface() const {
  return findFirst<UsbInterface>(mInterfaces,
                                 [](const UsbInterface& interface) { return interface.isAudioStreamingOut(); });
}

UsbInterface* UsbConfiguration::findHidInterface() const {
  return findFirst<UsbInterface>(mInterfaces, [](const UsbInterface& interface) { return interface.isHid(); });
}

UsbInterface* UsbConfiguration::findMidiStreamingInterface() const {
  return findFirst<UsbInterface>(mInterfaces,
                                 [](const UsbInterface& interface) { return interface.isMidiStreaming(); });
}

UsbInterface* UsbConfiguration::findVendorInterface() const {
  return findFirst<UsbInterface>(mInterfaces,
                                 [](const UsbInterface& interface) { return interface.isVendorSpecific(); });
}

void UsbConfiguration::describe(HWConfigurationEntry& entry, DeviceIdentity identity) const {
  entry.iConfiguration = mConfigurationStringIndex;
  entry.bConfigurationValue = mConfigurationValue;
  // This is the count the device declared, capped to the table size; it can differ from
  // interfaceCount(), which counts the interfaces that parsed.
  const ULONG count =
      mNumInterfaces < HWConfigurationEntry::kMaxInterfaces ? mNumInterfaces : HWConfigurationEntry::kMaxInterfaces;
  entry.interfaceCount = static_cast<UCHAR>(count);
  for (ULONG k = 0; k < count; ++k) {
    // Slots are filled by interface number, not list position; a number with no interface leaves
    // its slot as the caller passed it.
    const UsbInterface* interface = findInterface(static_cast<UCHAR>(k));
    if (interface != nullptr) {
      interface->describe(entry.interfaces[k], identity);
    }
  }
}

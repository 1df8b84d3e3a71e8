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

UsbConfiguration::~UsbConfiguration() {
  delete[] mpRawCopy;
}

bool UsbConfiguration::parse(ByteReader& reader, DeviceIdentity identity) {
  using namespace DescriptorReading;
  clear();
  const ByteReader start = reader;
  if (reader.remaining() < kMinLength) {
    return false;
  }
  const UCHAR length = readByte(reader);
  if (length < kMinLength || readByte(reader) != USB_CONFIGURATION_DESCRIPTOR_TYPE) {
    return false;
  }
  const USHORT totalLength = readWord(reader);
  mNumInterfaces = readByte(reader);
  mConfigurationValue = readByte(reader);
  mConfigurationStringIndex = readByte(reader);
  mAttributes = readByte(reader);
  mMaxPower = readByte(reader);
  skipToEnd(reader, start.position(), length);

  skipAssociation(reader);
  while (reader.remaining() > 0 && nextType(reader) == USB_INTERFACE_DESCRIPTOR_TYPE) {
    const ULONG interfaceStart = reader.position();
    const UCHAR interfaceLength = reader.peek(0);
    auto* interface = new (std::nothrow) UsbInterface(this, nullptr);
    if (interface != nullptr && interface->parse(reader, identity)) {
      ListAccess::appendOrDestroy(mInterfaces, interface);
    } else {
      if (interface != nullptr) {
        interface->destroyAndDelete(1);
      }
      skipToEnd(reader, interfaceStart, interfaceLength);
    }
    skipAssociation(reader);
  }
  keepRawCopy(start, totalLength);
  return true;
}

void UsbConfiguration::clear() {
  mInterfaces.releaseAll();
  delete[] mpRawCopy;
  mpRawCopy = nullptr;
  mRawLength = 0;
  mNumInterfaces = 0;
  mConfigurationValue = 0;
  mConfigurationStringIndex = 0;
  mAttributes = 0;
  mMaxPower = 0;
}

void UsbConfiguration::keepRawCopy(const ByteReader& start, ULONG totalLength) {
  const ULONG length = totalLength < start.remaining() ? totalLength : start.remaining();
  if (length == 0) {
    return;
  }
  mpRawCopy = new (std::nothrow) UCHAR[length];
  if (mpRawCopy == nullptr) {
    return;
  }
  ByteReader from = start;
  from.read(mpRawCopy, length);
  mRawLength = length;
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

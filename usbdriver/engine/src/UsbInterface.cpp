// UsbInterface: parsing, the lists it owns and the duplicate-alternate check.
#include "engine/UsbInterface.h"

#include <new>

#include "DescriptorReading.h"
#include "ListAccess.h"
#include "engine/UsbClassDescriptor.h"
#include "engine/UsbControlDescriptor.h"
#include "engine/UsbEndpoint.h"
#include "engine/UsbHidDescriptor.h"
#include "usbspec/UsbAudio.h"
#include "usbspec/UsbDescriptors.h"

namespace {

constexpr UCHAR kMinLength = 9;

// Parses the next descriptor into a new object and appends it to the list. Without an object the descriptor is
// skipped; an object that fails to parse is destroyed and its descriptor skipped whole; one that the full list
// refuses is destroyed.
template <typename T>
void parseInto(ObjectList& list, T* object, ByteReader& reader) {
  // Noted before parse() moves the reader, so that a failed parse can still be skipped from the
  // descriptor's own start.
  const ULONG start = reader.position();
  const UCHAR length = reader.peek(0);
  if (object != nullptr && object->parse(reader)) {
    ListAccess::appendOrDestroy(list, object);
    return;
  }
  if (object != nullptr) {
    object->destroyAndDelete(1);
  }
  DescriptorReading::skipToEnd(reader, start, length);
}

}  // namespace

UsbInterface::UsbInterface(UsbConfiguration* configuration, UsbInterface* parent)
    : mpConfiguration(configuration), mpParent(parent) {}

UsbInterface::~UsbInterface() = default;

// Reads the fixed fields, then lets parseContents() consume what belongs to the interface. The
// identity is stored before that, because nested alternates and the duplicate check use it.
bool UsbInterface::parse(ByteReader& reader, DeviceIdentity identity) {
  using namespace DescriptorReading;
  clear();
  mIdentity = identity;
  DescriptorHead head;
  if (!openDescriptor(reader, kMinLength, USB_INTERFACE_DESCRIPTOR_TYPE, head)) {
    return false;
  }
  mFields.bInterfaceNumber = readByte(reader);
  mFields.bAlternateSetting = readByte(reader);
  mFields.bNumEndpoints = readByte(reader);
  mFields.bInterfaceClass = readByte(reader);
  mFields.bInterfaceSubClass = readByte(reader);
  mFields.bInterfaceProtocol = readByte(reader);
  mFields.iInterface = readByte(reader);
  skipToEnd(reader, head);
  parseContents(reader);
  // Taken last, when the reader's position shows how much was consumed. The copy thus spans nested
  // alternates too, even one that the duplicate check has removed from the list.
  setRawCopy(head.start, reader.position() - head.start.position());
  return true;
}

void UsbInterface::parseContents(ByteReader& reader) {
  using namespace DescriptorReading;
  while (reader.remaining() > 0) {
    switch (nextType(reader)) {
      // A type of 0 is stepped over and the loop goes on, whereas an unknown type is stepped over
      // and ends the interface.
      case 0:
        skipNext(reader);
        break;
      case USB_INTERFACE_DESCRIPTOR_TYPE:
        // Byte 2 is the interface number. On return the descriptor is still unread, so the caller
        // meets it next. An object for which isAlternateSettingZero() is false leaves even its own
        // number unread, which lets its parent take the next alternate as a sibling.
        if (reader.peek(2) != mFields.bInterfaceNumber || !isAlternateSettingZero()) {
          return;
        }
        parseAlternate(reader);
        break;
      case USB_ENDPOINT_DESCRIPTOR_TYPE:
        parseInto(mEndpoints, new (std::nothrow) UsbEndpoint(this), reader);
        break;
      case HID_HID_DESCRIPTOR_TYPE:
        parseInto(mHidDescriptors, new (std::nothrow) UsbHidDescriptor, reader);
        break;
      case USB_AUDIO_CS_INTERFACE:
        parseClassSpecific(reader);
        break;
      default:
        skipNext(reader);
        return;
    }
  }
}

void UsbInterface::parseAlternate(ByteReader& reader) {
  const ULONG start = reader.position();
  const UCHAR length = reader.peek(0);
  auto* alternate = new (std::nothrow) UsbInterface(mpConfiguration, this);
  if (alternate == nullptr || !alternate->parse(reader, mIdentity)) {
    if (alternate != nullptr) {
      alternate->destroyAndDelete(1);
    }
    DescriptorReading::skipToEnd(reader, start, length);
    return;
  }
  if (ListAccess::appendOrDestroy(mAlternates, alternate)) {
    // Runs only once the alternate is in the list, since removal works on list members. The call
    // may delete the alternate, so it must not be used afterwards.
    removeDuplicateOf(alternate);
  }
}

void UsbInterface::parseClassSpecific(ByteReader& reader) {
  // The subclass read from the interface descriptor decides the parser, so the fixed fields must
  // be filled before the contents are read.
  switch (mFields.bInterfaceSubClass) {
    case USB_AUDIO_SUBCLASS_AUDIOCONTROL:
      parseInto(mControlDescriptors, new (std::nothrow) UsbControlDescriptor, reader);
      break;
    case USB_AUDIO_SUBCLASS_AUDIOSTREAMING:
      parseInto(mClassDescriptors, new (std::nothrow) UsbClassDescriptor, reader);
      break;
    default:
      DescriptorReading::skipNext(reader);
      break;
  }
}

void UsbInterface::clear() {
  mFields = {};
  mControlDescriptors.releaseAll();
  mClassDescriptors.releaseAll();
  mAlternates.releaseAll();
  mEndpoints.releaseAll();
  mHidDescriptors.releaseAll();
  setRawCopy(ByteReader(), 0);
}

void UsbInterface::setRawCopy(const ByteReader& start, ULONG length) {
  mRawCopy.copyFrom(start, length);
  // The reader looks into the copy's own buffer and has to be set again after each copy.
  mRawReader.init(mRawCopy.data(), mRawCopy.length());
}

// Drops the weaker of two alternates that offer the same single rate, channels and resolution over
// equally many endpoints. With packets of 180 and 192 bytes the 180-byte one goes. If sizes are
// equal, or each is larger at some endpoint, both stay.
void UsbInterface::removeDuplicateOf(UsbInterface* alternate) {
  HWFormatEntry offered;
  alternate->describeAlternate(offered, mIdentity, 0);
  if (offered.format.continuous != 0 || offered.format.rateCount != 1) {
    return;
  }
  UsbInterface* earlier =
      findAlternateWithFormat(offered.format.rates[0], offered.format.channels, offered.format.resolution, mIdentity);
  // The new alternate was appended last, so finding it means that no earlier one has the format.
  // This interface itself is not a member of its own list and cannot be removed from it.
  if (earlier == nullptr || earlier == this || earlier == alternate) {
    return;
  }
  HWFormatEntry kept;
  earlier->describeAlternate(kept, mIdentity, 0);
  if (kept.format.continuous != 0 || kept.format.rateCount != 1 || kept.endpointCount != offered.endpointCount) {
    return;
  }
  bool earlierLarger = false;
  bool earlierSmaller = false;
  // Equal endpoint counts were checked above, so one index serves both entries.
  for (ULONG k = 0; k < offered.endpointCount; ++k) {
    earlierLarger |= kept.endpoints[k].wMaxPacketSize > offered.endpoints[k].wMaxPacketSize;
    earlierSmaller |= kept.endpoints[k].wMaxPacketSize < offered.endpoints[k].wMaxPacketSize;
  }
  if (earlierLarger && !earlierSmaller) {
    mAlternates.removeAndDelete(alternate);
  } else if (earlierSmaller && !earlierLarger) {
    mAlternates.removeAndDelete(earlier);
  }
}

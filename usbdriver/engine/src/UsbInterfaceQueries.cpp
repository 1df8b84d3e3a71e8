// UsbInterface: finders, format tests, the alternate-setting editors and the format-entry describer.
#include "engine/UsbInterface.h"

#include <new>

#include "ListAccess.h"
#include "engine/UsbClassDescriptor.h"
#include "engine/UsbControlDescriptor.h"
#include "engine/UsbEndpoint.h"
#include "engine/UsbHidDescriptor.h"
#include "usbspec/UsbAudio.h"
#include "usbspec/UsbDescriptors.h"
#include "vncore/Trace.h"

using ListAccess::entryAt;
using ListAccess::findFirst;

namespace {

// The listed rates count first; a continuous format also accepts what lies between its limits,
// both included. A range of 44100 to 96000 therefore accepts 50000.
bool offersRate(const HWFormatDescription& format, ULONG rate) {
  for (ULONG i = 0; i < format.rateCount; ++i) {
    if (format.rates[i] == rate) {
      return true;
    }
  }
  return format.continuous != 0 && format.lowestRate <= rate && rate <= format.highestRate;
}

}  // namespace

// This object answers only for setting 0. For another number, or when it is not setting 0 itself,
// the list of alternates is searched in order.
UsbInterface* UsbInterface::findAlternate(UCHAR number) {
  if (number == 0 && isAlternateSettingZero() && mFields.bAlternateSetting == 0) {
    return this;
  }
  return findFirst<UsbInterface>(
      mAlternates, [number](const UsbInterface& alternate) { return alternate.alternateSetting() == number; });
}

UsbInterface* UsbInterface::alternateAt(LONG index) const {
  return entryAt<UsbInterface>(mAlternates, index);
}

LONG UsbInterface::alternateCount() const {
  return mAlternates.count();
}

// Empties the alternates that were not chosen but leaves them in the list, so the count and the
// indexes do not change. Their descriptors, endpoints and raw copies are gone afterwards, and
// pointers into them are no longer valid. This interface's own contents are untouched.
UsbInterface* UsbInterface::selectAlternate(UCHAR number) {
  for (LONG i = 0; i < mAlternates.count(); ++i) {
    UsbInterface* alternate = alternateAt(i);
    if (alternate->alternateSetting() != number) {
      // Traced before clear(), which zeroes the numbers printed here.
      Core::debugPrint("clear alt:%d of interface:%d\n", alternate->alternateSetting(), alternate->interfaceNumber());
      alternate->clear();
    }
  }
  return findAlternate(number);
}

UsbClassDescriptor* UsbInterface::classDescriptorAt(LONG index) const {
  return entryAt<UsbClassDescriptor>(mClassDescriptors, index);
}

LONG UsbInterface::classDescriptorCount() const {
  return mClassDescriptors.count();
}

// Index 0 is created on demand when the list has no entry there; another missing index gives null.
// Even index 0 can give null, if the allocation or the append fails.
UsbClassDescriptor* UsbInterface::getClassDescriptor(LONG index) {
  UsbClassDescriptor* descriptor = classDescriptorAt(index);
  if (descriptor == nullptr && index == 0) {
    return addClassDescriptor();
  }
  return descriptor;
}

UsbClassDescriptor* UsbInterface::addClassDescriptor() {
  auto* descriptor = new (std::nothrow) UsbClassDescriptor;
  // On success the list owns the descriptor and the caller only borrows it.
  return ListAccess::appendOrDestroy(mClassDescriptors, descriptor) ? descriptor : nullptr;
}

UsbControlDescriptor* UsbInterface::controlDescriptorAt(LONG index) const {
  return entryAt<UsbControlDescriptor>(mControlDescriptors, index);
}

LONG UsbInterface::controlDescriptorCount() const {
  return mControlDescriptors.count();
}

// The first control descriptor with a non-zero id wins, and 0 means that none has one.
UCHAR UsbInterface::clockSourceId() const {
  for (LONG i = 0; i < mControlDescriptors.count(); ++i) {
    const UCHAR id = controlDescriptorAt(i)->clockSourceId();
    if (id != 0) {
      return id;
    }
  }
  return 0;
}

UsbHidDescriptor* UsbInterface::hidDescriptorAt(LONG index) const {
  return entryAt<UsbHidDescriptor>(mHidDescriptors, index);
}

LONG UsbInterface::hidDescriptorCount() const {
  return mHidDescriptors.count();
}

UsbEndpoint* UsbInterface::endpointAt(LONG index) const {
  return entryAt<UsbEndpoint>(mEndpoints, index);
}

LONG UsbInterface::endpointCount() const {
  return mEndpoints.count();
}

UsbEndpoint* UsbInterface::findEndpointByAddress(UCHAR address) const {
  return findFirst<UsbEndpoint>(mEndpoints,
                                [address](const UsbEndpoint& endpoint) { return endpoint.address() == address; });
}

UsbEndpoint* UsbInterface::findBulkInEndpoint() const {
  return findFirst<UsbEndpoint>(mEndpoints, [](const UsbEndpoint& endpoint) { return endpoint.isBulkIn(); });
}

// Number 0 accepts the first bulk OUT endpoint. That value is free for this use because USB keeps
// endpoint 0 for control transfers.
UsbEndpoint* UsbInterface::findBulkOutEndpoint(UCHAR number) const {
  return findFirst<UsbEndpoint>(mEndpoints, [number](const UsbEndpoint& endpoint) {
    return endpoint.isBulkOut() && (number == 0 || endpoint.number() == number);
  });
}

UsbEndpoint* UsbInterface::findInterruptInEndpoint() const {
  return findFirst<UsbEndpoint>(mEndpoints, [](const UsbEndpoint& endpoint) { return endpoint.isInterruptIn(); });
}

UsbEndpoint* UsbInterface::findInterruptOutEndpoint() const {
  return findFirst<UsbEndpoint>(mEndpoints, [](const UsbEndpoint& endpoint) { return endpoint.isInterruptOut(); });
}

UsbEndpoint* UsbInterface::findIsocInEndpoint() const {
  return findFirst<UsbEndpoint>(mEndpoints, [](const UsbEndpoint& endpoint) { return endpoint.isIsocIn(); });
}

UsbEndpoint* UsbInterface::findIsocOutEndpoint() const {
  return findFirst<UsbEndpoint>(mEndpoints, [](const UsbEndpoint& endpoint) { return endpoint.isIsocOut(); });
}

// Can find an endpoint that findIsocOutEndpoint() passes over, since the range replaces the
// 16-byte minimum: 0 to 8 matches an 8-byte packet.
UsbEndpoint* UsbInterface::findIsocOutEndpointInRange(ULONG min, ULONG max) const {
  return findFirst<UsbEndpoint>(
      mEndpoints, [min, max](const UsbEndpoint& endpoint) { return endpoint.isIsocOutInRange(min, max); });
}

bool UsbInterface::matchesFormat(ULONG rate, ULONG channels, ULONG resolution, DeviceIdentity identity) const {
  const UsbClassDescriptor* match =
      findFirst<UsbClassDescriptor>(mClassDescriptors, [&](const UsbClassDescriptor& descriptor) {
        if (!descriptor.isFormatTypeI()) {
          return false;
        }
        HWFormatDescription format;
        descriptor.describeFormat(format, identity);
        return format.resolution == resolution && format.channels == channels && offersRate(format, rate);
      });
  return match != nullptr;
}

// Tests this interface before its alternates, so a result equal to this object is possible and
// callers that mean to remove the result must check for it. Among the alternates the first in list
// order wins.
UsbInterface* UsbInterface::findAlternateWithFormat(ULONG rate, ULONG channels, ULONG resolution,
                                                    DeviceIdentity identity) {
  if (!isAudioStreaming()) {
    return nullptr;
  }
  if (matchesFormat(rate, channels, resolution, identity)) {
    return this;
  }
  return findFirst<UsbInterface>(mAlternates, [&](const UsbInterface& alternate) {
    return alternate.matchesFormat(rate, channels, resolution, identity);
  });
}

LONG UsbInterface::describeAlternate(HWFormatEntry& entry, DeviceIdentity identity, LONG start) const {
  entry = {};
  entry.bAlternateSetting = mFields.bAlternateSetting;
  ObjectList::Reader endpoints(mEndpoints);
  // Endpoints past the entry's capacity are left out, and the stored count is the capped one.
  const LONG endpointCount = endpoints.count() < static_cast<LONG>(HWFormatEntry::kMaxEndpoints)
                                 ? endpoints.count()
                                 : static_cast<LONG>(HWFormatEntry::kMaxEndpoints);
  entry.endpointCount = static_cast<UCHAR>(endpointCount);
  for (LONG k = 0; k < endpointCount; ++k) {
    static_cast<const UsbEndpoint*>(endpoints.at(k))->describe(entry.endpoints[k]);
  }
  ObjectList::Reader formats(mClassDescriptors);
  for (LONG i = start < 0 ? 0 : start; i < formats.count(); ++i) {
    const auto* descriptor = static_cast<const UsbClassDescriptor*>(formats.at(i));
    if (descriptor->isFormatTypeI()) {
      descriptor->describeFormat(entry.format, identity);
      return i;
    }
  }
  return -1;
}

void UsbInterface::describe(HWInterfaceEntry& entry, DeviceIdentity identity) const {
  entry.bInterfaceNumber = mFields.bInterfaceNumber;
  entry.bInterfaceSubClass = mFields.bInterfaceSubClass;
  entry.formatCount = 0;
  ObjectList::Reader alternates(mAlternates);
  for (LONG a = 0; a < alternates.count(); ++a) {
    const auto* alternate = static_cast<const UsbInterface*>(alternates.at(a));
    LONG start = 0;
    while (entry.formatCount < HWInterfaceEntry::kMaxFormats) {
      const LONG used = alternate->describeAlternate(entry.formats[entry.formatCount], identity, start);
      if (used < 0) {
        // The slot was written before it was known whether a format remained, so the setting
        // number and endpoints are wiped from it again. The count has not risen, and the next
        // alternate uses the same slot.
        entry.formats[entry.formatCount] = {};
        break;
      }
      ++entry.formatCount;
      // Continues behind the format just used; without this step the same format would fill the
      // table.
      start = used + 1;
    }
  }
}

bool UsbInterface::isAudioControl() const {
  return mFields.bInterfaceClass == USB_DEVICE_CLASS_AUDIO &&
         mFields.bInterfaceSubClass == USB_AUDIO_SUBCLASS_AUDIOCONTROL;
}

bool UsbInterface::isAudioStreaming() const {
  return mFields.bInterfaceClass == USB_DEVICE_CLASS_AUDIO &&
         mFields.bInterfaceSubClass == USB_AUDIO_SUBCLASS_AUDIOSTREAMING;
}

// Looks at the alternates as well, because a streaming interface often has no endpoint in its
// setting 0. The 16-byte minimum in isIsocIn() keeps a small feedback endpoint, such as one with
// 4-byte packets, from counting as an input stream.
bool UsbInterface::isAudioStreamingIn() const {
  if (!isAudioStreaming()) {
    return false;
  }
  return findIsocInEndpoint() != nullptr || findFirst<UsbInterface>(mAlternates, [](const UsbInterface& alternate) {
                                              return alternate.findIsocInEndpoint() != nullptr;
                                            }) != nullptr;
}

bool UsbInterface::isAudioStreamingOut() const {
  if (!isAudioStreaming()) {
    return false;
  }
  return findIsocOutEndpoint() != nullptr || findFirst<UsbInterface>(mAlternates, [](const UsbInterface& alternate) {
                                               return alternate.findIsocOutEndpoint() != nullptr;
                                             }) != nullptr;
}

bool UsbInterface::isMidiStreaming() const {
  return mFields.bInterfaceClass == USB_DEVICE_CLASS_AUDIO &&
         mFields.bInterfaceSubClass == USB_AUDIO_SUBCLASS_MIDISTREAMING;
}

// An interface of the HID boot subclass does not pass this test.
bool UsbInterface::isHid() const {
  return mFields.bInterfaceClass == USB_DEVICE_CLASS_HUMAN_INTERFACE &&
         mFields.bInterfaceSubClass == USB_HID_SUBCLASS_NONE;
}

bool UsbInterface::isVendorSpecific() const {
  return mFields.bInterfaceClass == USB_DEVICE_CLASS_VENDOR_SPECIFIC;
}

// Changes only the parsed class and subclass, which makes isAudioStreaming() true from here on.
// The raw copy keeps the device's values, and descriptors that were skipped during parsing are not
// read again.
void UsbInterface::markAudioStreaming() {
  mFields.bInterfaceClass = USB_DEVICE_CLASS_AUDIO;
  mFields.bInterfaceSubClass = USB_AUDIO_SUBCLASS_AUDIOSTREAMING;
}

/*
 * Edits the parsed descriptor model in place so that chosen alternate settings advertise given
 * audio formats. The shape functions walk two interfaces of configuration 0, mark interfaces or
 * their alternates as streaming, and hand the alternate to setFormat, which finds or appends a
 * format descriptor and rewrites it. An absent interface or alternate is skipped, so a rule can
 * run on a device that has just part of the layout.
 */
#include "QuirkEdits.h"

#include "engine/UsbClassDescriptor.h"
#include "engine/UsbInterface.h"

namespace Quirks {

UsbInterface* alternateOf(UsbInterface* interface, UCHAR number) {
  return interface != nullptr ? interface->findAlternate(number) : nullptr;
}

void clearAlternate(UsbInterface* interface, UCHAR number) {
  UsbInterface* alternate = alternateOf(interface, number);
  // If the lookup yields the interface itself, it is left alone, since clearing it would wipe the
  // main setting.
  if (alternate != nullptr && alternate != interface) {
    alternate->clear();
  }
}

void markAudioClass(UsbInterface* interface) {
  if (interface != nullptr) {
    interface->fields().bInterfaceClass = 1;
  }
}

UsbClassDescriptor* formatDescriptor(UsbInterface* alternate, LONG n, bool create) {
  constexpr UCHAR kFormatTypeSubtype = 2;
  LONG seen = 0;
  for (LONG k = 0; k < alternate->classDescriptorCount(); ++k) {
    UsbClassDescriptor* descriptor = alternate->classDescriptorAt(k);
    // The short circuit advances seen on format descriptors alone, so n = 1 passes over the first
    // format and returns the second.
    if (descriptor->raw()[2] == kFormatTypeSubtype && seen++ == n) {
      return descriptor;
    }
  }
  return create && n == 0 && seen == 0 ? alternate->addClassDescriptor() : nullptr;
}

void setFormat(UsbInterface* alternate, UCHAR channels, UCHAR bits, ULONG mask) {
  UsbClassDescriptor* format = formatDescriptor(alternate, 0, true);
  if (format != nullptr) {
    // The build wipes the descriptor and sets its length to 8; the rates are then appended at that
    // length, so this order is required.
    format->buildFormatTypeI(channels, bits);
    format->addSampleRates(mask);
  }
}

void appendFormat(UsbInterface* alternate, UCHAR channels, UCHAR bits, ULONG mask) {
  UsbClassDescriptor* format = alternate != nullptr ? alternate->addClassDescriptor() : nullptr;
  if (format != nullptr) {
    format->buildFormatTypeI(channels, bits);
    format->addSampleRates(mask);
  }
}

void shapeP(const Context& context, UCHAR c1, UCHAR c2, ULONG extra, ULONG base) {
  const UCHAR channels[] = {c1, c2};
  for (UCHAR k = 0; k < 2; ++k) {
    UsbInterface* interface = context.interface(static_cast<UCHAR>(k + 1));
    UsbInterface* alternate = alternateOf(interface, 2);
    clearAlternate(interface, 1);
    if (alternate == nullptr) {
      if (k == 1) {
        return;
      }
      continue;
    }
    alternate->markAudioStreaming();
    // With c1 = 8 and extra = kTo96, high speed gives 8 channels and mask 6 | 24 = 30, while full
    // speed gives 2 channels and mask 6.
    setFormat(alternate, context.highSpeed ? channels[k] : 2, 24, base | (context.highSpeed ? extra : 0));
  }
}

void shapeQ(const Context& context, UCHAR c0, UCHAR c1, bool anySpeed) {
  const UCHAR channels[] = {c0, c1};
  for (UCHAR k = 0; k < 2; ++k) {
    UsbInterface* interface = context.interface(k);
    UsbInterface* alternate = alternateOf(interface, 1);
    if (interface == nullptr) {
      continue;
    }
    interface->markAudioStreaming();
    if (alternate == nullptr) {
      continue;
    }
    alternate->markAudioStreaming();
    // anySpeed widens the channel count only; the rates above 48 kHz still depend on high speed.
    const bool wide = context.highSpeed || anySpeed;
    setFormat(alternate, wide ? channels[k] : 2, 24, kBase | (context.highSpeed ? kTo96 : 0));
  }
}

void keepAlternateOne(const Context& context, UCHAR c1, UCHAR c2, ULONG mask) {
  const UCHAR channels[] = {c1, c2};
  for (UCHAR k = 0; k < 2; ++k) {
    UsbInterface* interface = context.interface(static_cast<UCHAR>(k + 1));
    if (interface == nullptr) {
      continue;
    }
    interface->markAudioStreaming();
    UsbInterface* alternate = interface->selectAlternate(1);
    if (alternate != nullptr) {
      alternate->markAudioStreaming();
      setFormat(alternate, channels[k], 32, mask);
    }
  }
}

}  // namespace Quirks

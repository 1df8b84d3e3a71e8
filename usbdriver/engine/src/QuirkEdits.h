// The pieces the family rules of the descriptor completion are built from: the rule context, the rate masks and
// the edits on the descriptor model. Internal to the engine.
#pragma once

#include "ListAccess.h"
#include "devices/DeviceCapabilities.h"
#include "devices/DeviceNames.h"
#include "engine/UsbConfiguration.h"
#include "kernel/ObjectList.h"
#include "platform/WinTypes.h"

class UsbClassDescriptor;
class UsbInterface;

namespace Quirks {

// Rate masks: bit 0 32000, 1 44100, 2 48000, 3 88200, 4 96000, 5 176400, 6 192000.
constexpr ULONG k44 = 2, k48 = 4, k88 = 8, k96 = 16, k176 = 32, k192 = 64;
constexpr ULONG kBase = k44 | k48;
constexpr ULONG kTo96 = k88 | k96;
constexpr ULONG kTo192 = k88 | k96 | k176 | k192;
constexpr ULONG kAll44To192 = kBase | kTo192;

struct Context {
  const ObjectList& configurations;
  const DeviceCapabilities& capabilities;
  DeviceIdentity identity;
  bool highSpeed;
  UCHAR interruptMode;

  UsbConfiguration* configuration(LONG index) const {
    return ListAccess::entryAt<UsbConfiguration>(configurations, index);
  }
  UsbInterface* interface(UCHAR number, LONG configurationIndex = 0) const {
    UsbConfiguration* c = configuration(configurationIndex);
    return c != nullptr ? c->findInterface(number) : nullptr;
  }
  bool is(KnownDevice device) const { return identity.is(device); }
};

UsbInterface* alternateOf(UsbInterface* interface, UCHAR number);
// Clears alternate setting number other than 0, when present.
void clearAlternate(UsbInterface* interface, UCHAR number);
// bInterfaceClass := 1.
void markAudioClass(UsbInterface* interface);
// Class descriptor n (0 or 1) among the alternate setting's format descriptors (subtype 2), passing over the
// others (AS_GENERAL); with create, a missing first one is appended empty. Null otherwise.
UsbClassDescriptor* formatDescriptor(UsbInterface* alternate, LONG n, bool create);
// The first format of an alternate setting, rewritten as Type I (channels, bits) with the rates of mask.
void setFormat(UsbInterface* alternate, UCHAR channels, UCHAR bits, ULONG mask);
void appendFormat(UsbInterface* alternate, UCHAR channels, UCHAR bits, ULONG mask);
// Shape P: interfaces 1 and 2, alternate 1 cleared, alternate 2 streaming (c1/c2 channels at high speed, else 2)
// at 24 bits with base, plus extra at high speed.
void shapeP(const Context& context, UCHAR c1, UCHAR c2, ULONG extra, ULONG base = kBase);
// Shape Q: interfaces 0 and 1, each and its alternate 1 streaming at 24 bits, 44.1 and 48 kHz, 88.2 and 96 kHz
// at high speed; anySpeed keeps the channel counts at full speed too.
void shapeQ(const Context& context, UCHAR c0, UCHAR c1, bool anySpeed = false);
// Interfaces 1 and 2 keep only alternate 1, whose first format becomes Type I (c1 or c2, 32 bits) with mask.
void keepAlternateOne(const Context& context, UCHAR c1, UCHAR c2, ULONG mask);

// The family builders.
void completeBulk(const Context& context);
void completeSpanholt1(const Context& context);
void buildShl2Alternates(const Context& context);
void buildKastroAlternates(const Context& context);
// The Zelm 2.x formats on interfaces 2 and 1 (channels2, channels1): one rate per alternate 3 to 8
// (interrupt), or all rates on alternate 1 with the later alternates cleared (isochronous).
void buildZelmAlternates(const Context& context, UCHAR channels2, UCHAR channels1, bool interrupt);
// The Zelm stereo formats: the interrupt set with 2 channels on both interfaces.
void buildStereoAlternates(const Context& context);
void buildZelm20(const Context& context, bool interrupt);
void buildZelm210(const Context& context, bool interrupt);

}  // namespace Quirks

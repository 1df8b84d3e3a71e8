#include "engine/DeviceQuirks.h"

#include "ListAccess.h"
#include "devices/DeviceNames.h"
#include "devices/KastroModel.h"
#include "engine/UsbClassDescriptor.h"
#include "engine/UsbConfiguration.h"
#include "engine/UsbEndpoint.h"
#include "engine/UsbInterface.h"
#include "vncore/Trace.h"

namespace {

using namespace DeviceLabels;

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

UsbInterface* alternateOf(UsbInterface* interface, UCHAR number) {
  return interface != nullptr ? interface->findAlternate(number) : nullptr;
}

void clearAlternate(UsbInterface* interface, UCHAR number) {
  UsbInterface* alternate = alternateOf(interface, number);
  if (alternate != nullptr && alternate != interface) {
    alternate->clear();
  }
}

void markAudioClass(UsbInterface* interface) {
  if (interface != nullptr) {
    interface->fields().bInterfaceClass = 1;
  }
}

// The first format of an alternate setting, rewritten as Type I (channels, bits) with the rates of mask.
void setFormat(UsbInterface* alternate, UCHAR channels, UCHAR bits, ULONG mask) {
  UsbClassDescriptor* format = alternate->getClassDescriptor(0);
  if (format != nullptr) {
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

// Shape P: interfaces 1 and 2, alternate 1 cleared, alternate 2 streaming (c1/c2 channels at high speed, else 2)
// at 24 bits with base, plus extra at high speed.
void shapeP(const Context& context, UCHAR c1, UCHAR c2, ULONG extra, ULONG base = kBase) {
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
    setFormat(alternate, context.highSpeed ? channels[k] : 2, 24, base | (context.highSpeed ? extra : 0));
  }
}

// Shape Q: interfaces 0 and 1, each and its alternate 1 streaming at 24 bits, 44.1 and 48 kHz, 88.2 and 96 kHz
// at high speed.
void shapeQ(const Context& context, UCHAR c0, UCHAR c1, bool anySpeed = false) {
  const UCHAR channels[] = {c0, c1};
  for (UCHAR k = 0; k < 2; ++k) {
    UsbInterface* interface = context.interface(k);
    UsbInterface* alternate = alternateOf(interface, 1);
    if (interface == nullptr || alternate == nullptr) {
      continue;
    }
    interface->markAudioStreaming();
    alternate->markAudioStreaming();
    const bool wide = context.highSpeed || anySpeed;
    setFormat(alternate, wide ? channels[k] : 2, 24, kBase | (context.highSpeed ? kTo96 : 0));
  }
}

// Interfaces 1 and 2 keep only alternate 1, which gets a zeroed first format rewritten as Type I (c, 32).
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

struct BulkRow {
  KnownDevice device;
  UCHAR c0;
  UCHAR c1;
  ULONG mask;
};
constexpr ULONG kBulkMask = kBase | kTo96;
constexpr BulkRow kBulkTable[] = {
    {B1, 8, 16, kBulkMask},  {B2, 16, 16, kBulkMask}, {B3, 16, 16, kBulkMask},  {B4, 16, 2, kBulkMask},
    {B5, 2, 2, kBulkMask},   {B6, 6, 6, kBulkMask},   {B7, 4, 4, k96},          {B8, 6, 6, kBulkMask},
    {B9, 4, 6, kBulkMask},   {B10, 4, 6, kBulkMask},  {B11, 4, 6, kBulkMask},   {B12, 10, 2, kBulkMask},
    {B13, 16, 16, kTo96},    {B14, 2, 2, kBulkMask},  {B15, 16, 8, k44},        {B16, 10, 8, kBulkMask},
    {B17, 10, 10, kBulkMask}, {B18, 10, 10, kBulkMask}, {B19, 8, 8, kBulkMask}, {B20, 8, 16, kBulkMask},
    {B21, 6, 8, kBulkMask},  {B22, 8, 8, k48},        {B23, 2, 16, kBulkMask},  {B24, 4, 4, kBulkMask},
    {B25, 6, 6, kBulkMask}};

void completeBulk(const Context& context) {
  const BulkRow* row = nullptr;
  for (const BulkRow& candidate : kBulkTable) {
    if (context.is(candidate.device)) {
      row = &candidate;
    }
  }
  if (row == nullptr) {
    return;
  }
  const UCHAR channels[] = {row->c0, row->c1};
  UsbInterface* alternates[2] = {};
  for (UCHAR k = 0; k < 2; ++k) {
    UsbInterface* interface = context.interface(k);
    UsbInterface* alternate = alternateOf(interface, 1);
    if (interface != nullptr) {
      interface->markAudioStreaming();
    }
    if (alternate == nullptr) {
      if (k == 1) {
        return;
      }
      continue;
    }
    setFormat(alternate, channels[k], 24, row->mask);
    alternates[k] = alternate;
  }
  if (row->device == B1) {
    appendFormat(alternates[1], 18, 24, kBulkMask);
  } else if (row->device == B13) {
    for (UsbInterface* alternate : alternates) {
      appendFormat(alternate, 32, 24, kBase);
      appendFormat(alternate, 8, 24, k176 | k192);
    }
  }
}

void completeSpanholt1(const Context& context) {
  struct Alternate {
    UCHAR number;
    UCHAR channels;
    UCHAR bits;
  };
  // Alternate 5 carries 6 channels at 16 bits (12 bytes a frame, like 4 at 24).
  constexpr Alternate kAlternates[] = {{1, 0, 16}, {2, 2, 16}, {3, 2, 24}, {4, 4, 16},
                                       {5, 6, 16}, {6, 8, 16}, {7, 6, 24}};
  LONG target = 0;
  if (context.configuration(1) != nullptr) {
    for (UCHAR n = 0; n < 4; ++n) {
      UsbInterface* interface = context.interface(n);
      if (interface != nullptr) {
        interface->clear();
      }
    }
    target = 1;
  }
  for (UCHAR n = 0; n < 2; ++n) {
    UsbInterface* interface = context.interface(n, target);
    if (interface == nullptr) {
      continue;
    }
    interface->markAudioStreaming();
    for (const Alternate& alternate : kAlternates) {
      DeviceQuirks::addFormats(interface, alternate.number, alternate.channels, alternate.bits, k48);
    }
  }
}

void completeSpanholt2(const Context& context) {
  for (UCHAR n = 1; n <= 2; ++n) {
    UsbInterface* interface = context.interface(n);
    if (interface == nullptr) {
      continue;
    }
    interface->markAudioStreaming();
    for (UCHAR a = 1; a != 0; ++a) {
      UsbInterface* alternate = interface->findAlternate(a);
      if (alternate == nullptr) {
        break;
      }
      const UsbEndpoint* endpoint = n == 1 ? alternate->findInterruptInEndpoint() : alternate->findInterruptOutEndpoint();
      if (n == 2) {
        Core::debugPrint("SHL2 check alternate %d on output\n", a);
      }
      if (endpoint == nullptr) {
        continue;
      }
      const ULONG size = endpoint->rawPacketSize();
      if (size >= 32 && (size - 32) % 28 == 0) {
        const ULONG channels = (size - 32) / 28;
        Core::debugPrint("found endpoint with %d channels. maxSize:%d calculated:%d\n", static_cast<int>(channels),
                         static_cast<int>(size), static_cast<int>(28 * channels + 32));
        DeviceQuirks::addFormats(interface, a, static_cast<UCHAR>(channels), 32, k48);
      }
    }
  }
}

void completeKastro(const Context& context) {
  UsbConfiguration* first = context.configuration(0);
  if (first != nullptr) {
    first->clear();
  }
  KastroModelInfo info = {};
  UsbInterface* interface1 = context.interface(1, 1);
  UsbInterface* interface2 = context.interface(2, 1);
  if (interface1 == nullptr || interface2 == nullptr || !context.identity.decodeKastroModel(&info)) {
    return;
  }
  ULONG mask = k44 | k48 | k96;
  switch (info.mSampleRate) {
    case 44100:
      Core::debugPrint("Kastro 44100\n");
      mask = k44;
      break;
    case 48000:
      Core::debugPrint("Kastro 48000\n");
      mask = k48;
      break;
    case 96000:
      Core::debugPrint("Kastro 96000\n");
      mask = k96;
      break;
    default:
      Core::debugPrint("Kastro all sample rates\n");
      break;
  }
  const struct {
    UsbInterface* interface;
    ULONG alternate;
    ULONG channels;
  } sides[] = {{interface1, info.mInterface1Alternate, info.mInterface1Channels},
               {interface2, info.mInterface2Alternate, info.mInterface2Channels}};
  for (const auto& side : sides) {
    side.interface->markAudioStreaming();
    UsbInterface* alternate = side.interface->selectAlternate(static_cast<UCHAR>(side.alternate));
    if (alternate != nullptr) {
      setFormat(alternate, static_cast<UCHAR>(side.channels), 24, mask);
    }
  }
}

// The Zelm 2.x formats on interfaces 2 and 1: one rate per alternate 3 to 8 (interrupt), or all rates on
// alternate 1 with the later alternates cleared (isochronous).
void buildZelmAlternates(const Context& context, UCHAR channels2, UCHAR channels1, bool interrupt) {
  const UCHAR numbers[] = {2, 1};
  const UCHAR channels[] = {channels2, channels1};
  for (UCHAR k = 0; k < 2; ++k) {
    UsbInterface* interface = context.interface(numbers[k]);
    if (interface == nullptr) {
      continue;
    }
    interface->markAudioStreaming();
    if (interrupt) {
      clearAlternate(interface, 1);
      clearAlternate(interface, 2);
      ULONG mask = k44;
      for (UCHAR a = 3; a <= 8; ++a, mask <<= 1) {
        DeviceQuirks::addFormats(interface, a, channels[k], 32, mask);
      }
    } else {
      DeviceQuirks::addFormats(interface, 1, channels[k], 32, kAll44To192);
      for (UCHAR a = 2; a != 0; ++a) {
        UsbInterface* alternate = alternateOf(interface, a);
        if (alternate == nullptr) {
          break;
        }
        alternate->clear();
      }
    }
  }
}

// Channel counts (interface 2, interface 1) of the Zelm 2.x members that differ from their family's.
struct ZelmChannels {
  KnownDevice device;
  UCHAR interface2;
  UCHAR interface1;
};
constexpr ZelmChannels kZelm20Channels[] = {
    {DeviceKeys::P09, 2, 2}, {DeviceKeys::P10, 2, 2}, {DeviceKeys::P11, 2, 2}, {DeviceKeys::P12, 2, 2},
    {DeviceKeys::P13, 2, 2}, {DeviceKeys::P14, 2, 2}, {DeviceKeys::V25, 2, 2}, {Qpath6, 4, 2},
    {DeviceKeys::V21, 8, 8}, {DeviceKeys::V22, 16, 16}};
constexpr ZelmChannels kZelm210Channels[] = {{ListOnlyDevices::Zelm210PikardA, 10, 8},
                                             {ListOnlyDevices::Zelm210PikardB, 6, 6},
                                             {ListOnlyDevices::Zelm210PikardC, 6, 6},
                                             {ListOnlyDevices::Zelm210PikardD, 6, 6}};

template <size_t N>
void buildZelm(const Context& context, bool interrupt, const ZelmChannels (&table)[N], UCHAR defaultChannels) {
  for (const ZelmChannels& row : table) {
    if (context.is(row.device)) {
      if (row.device == Qpath6) {
        Core::debugPrint("VENDOR_PIKARD, P_ROD_PIKARD_QPATH6\n");
      }
      buildZelmAlternates(context, row.interface2, row.interface1, interrupt);
      return;
    }
  }
  buildZelmAlternates(context, defaultChannels, defaultChannels, interrupt);
}

void buildZelm20(const Context& context, bool interrupt) {
  Core::debugPrint("buildDummyDescriptor_Zelm20Int\n");
  buildZelm(context, interrupt, kZelm20Channels, 4);
}

void buildZelm210(const Context& context, bool interrupt) {
  Core::debugPrint("buildDummyDescriptor_Zelm210Int\n");
  buildZelm(context, interrupt, kZelm210Channels, 10);
}

void completeU0(const Context& context) {
  const UCHAR channels[] = {4, 2};
  for (UCHAR k = 0; k < 2; ++k) {
    UsbInterface* interface = context.interface(static_cast<UCHAR>(k + 1));
    UsbInterface* alternate = alternateOf(interface, 1);
    if (interface == nullptr || alternate == nullptr) {
      continue;
    }
    interface->markAudioStreaming();
    alternate->markAudioStreaming();
    setFormat(alternate, channels[k], 32, kAll44To192);
  }
}

void completeD1(const Context& context) {
  constexpr UCHAR kFormats[][2] = {{8, 16}, {8, 24}, {2, 16}, {2, 24}, {6, 16}, {6, 24}, {4, 16}, {4, 24}};
  constexpr ULONG kRates = kBase | k96 | k192;
  UsbInterface* interface1 = context.interface(1);
  if (interface1 != nullptr) {
    interface1->markAudioStreaming();
    for (UCHAR a = 1; a <= 8; ++a) {
      DeviceQuirks::addFormats(interface1, a, kFormats[a - 1][0], kFormats[a - 1][1], kRates);
    }
  }
  UsbInterface* interface2 = context.interface(2);
  if (interface2 != nullptr) {
    interface2->markAudioStreaming();
    DeviceQuirks::addFormats(interface2, 1, 2, 16, kRates);
    DeviceQuirks::addFormats(interface2, 2, 2, 24, kRates);
    clearAlternate(interface2, 3);
  }
}

void markZelm192(const Context& context) {
  Core::debugPrint("found zelm192 or compatible\n");
  for (UCHAR n = 1; n <= 2; ++n) {
    UsbInterface* interface = context.interface(n);
    markAudioClass(interface);
    markAudioClass(alternateOf(interface, 1));
    markAudioClass(alternateOf(interface, 2));
  }
  markAudioClass(context.interface(3));
}

bool isZelm192Compatible(DeviceIdentity identity) {
  return identity.isZelm210Device() || (identity.isZelm192Device() && !identity.is(D15) && !identity.is(B15)) ||
         identity.is(D16);
}

void completeTrellis(const Context& context) {
  UsbInterface* interface = context.interface(1);
  UsbInterface* alternate = alternateOf(interface, 1);
  if (interface == nullptr || alternate == nullptr) {
    return;
  }
  interface->markAudioStreaming();
  alternate->markAudioStreaming();
  setFormat(alternate, 2, 24, kBase | (context.highSpeed ? kTo96 : 0));
}


// The fixed 14-byte Type-I format (2 channels, 24 bits, 44100 and 48000 Hz), parsed like device bytes.
void setFixedFormat(UsbInterface* alternate) {
  static constexpr UCHAR kFixed[] = {0x0E, 0x24, 0x02, 0x01, 2, 3, 24, 2, 0x44, 0xAC, 0x00, 0x80, 0xBB, 0x00};
  UsbClassDescriptor* format = alternate != nullptr ? alternate->getClassDescriptor(0) : nullptr;
  if (format != nullptr) {
    ByteReader reader(kFixed, sizeof(kFixed));
    format->parse(reader);
  }
}

// Rules 34 to 37.
bool completeUac2(const Context& context) {
  if (context.is(D2) && context.interface(0) != nullptr && context.interface(1) != nullptr) {
    setFixedFormat(alternateOf(context.interface(1), 1));
  }
  if (context.is(D3)) {
    UsbInterface* interface0 = context.interface(0);
    if (interface0 != nullptr) {
      interface0->markAudioStreaming();
      clearAlternate(interface0, 1);
      UsbInterface* alternate = alternateOf(interface0, 2);
      if (alternate != nullptr) {
        alternate->markAudioStreaming();
        setFixedFormat(alternate);
      }
    }
  }
  struct Uac2Row {
    KnownDevice device;
    UCHAR c1;
    UCHAR c2;
    ULONG mask;
  };
  static constexpr Uac2Row kRows[] = {{U1, 2, 2, kAll44To192}, {U2, 4, 4, kAll44To192}, {U3, 2, 2, kAll44To192},
                                      {U4, 2, 2, kAll44To192}, {U5, 2, 2, kAll44To192}, {U6, 4, 4, kAll44To192},
                                      {U7, 6, 6, kAll44To192}, {U8, 2, 2, kAll44To192}, {U9, 8, 6, k96},
                                      {U10, 8, 8, k48},        {U11, 4, 4, kAll44To192}};
  const bool clocked = context.highSpeed && context.capabilities.mClockSourceId != 0;
  for (const Uac2Row& row : kRows) {
    if (context.is(row.device)) {
      if (clocked) {
        keepAlternateOne(context, row.c1, row.c2, row.mask);
      }
      return clocked;
    }
  }
  if (context.is(U12) && context.highSpeed) {
    for (UCHAR n = 1; n <= 2; ++n) {
      UsbInterface* interface = context.interface(n);
      UsbInterface* alternate = alternateOf(interface, 1);
      if (interface != nullptr && alternate != nullptr) {
        interface->markAudioStreaming();
        setFormat(alternate, 10, 32, k48);
      }
    }
    return true;
  }
  return false;
}

// Rules 10 to 37 after the StreamingMode note: the first that matches decides.
bool completeByLabel(const Context& context) {
  const bool hs = context.highSpeed;
  const bool clocked = hs && context.capabilities.mClockSourceId != 0;
  const DeviceIdentity& id = context.identity;
  const UCHAR interrupt = context.interruptMode;
  if (id.isZelm20IntDevice(interrupt) != 0 || id.isZelm20IsocDevice(interrupt)) {
    buildZelm20(context, id.isZelm20IntDevice(interrupt) != 0);
    return true;
  }
  if (id.isZelm210IntDevice(interrupt) != 0 || id.isZelm210IsocDevice(interrupt)) {
    buildZelm210(context, id.isZelm210IntDevice(interrupt) != 0);
    return true;
  }
  if (context.is(T1) || context.is(T2) || context.is(T3)) {
    if (clocked) {
      const UCHAR c = context.is(T3) ? 6 : 2;
      keepAlternateOne(context, c, c, kAll44To192);
    }
    return clocked;
  }
  struct ShapeRow {
    KnownDevice device;
    UCHAR c1;
    UCHAR c2;
    ULONG extra;
  };
  static constexpr ShapeRow kShapeP[] = {
      {D10, 8, 8, 0},       {D11, 2, 2, kTo192},    {D12, 2, 2, kTo192},    {Ambrel, 6, 6, kTo192},
      {D17, 2, 2, kTo192},  {D8, 4, 4, kTo96},      {D9, 8, 8, kTo96},      {TQ472, 2, 2, kTo96},
      {TQ481, 6, 6, kTo192}, {TQ4900, 2, 6, kTo96}, {TQ4950, 4, 4, kTo192}};
  for (const ShapeRow& row : kShapeP) {
    if (context.is(row.device)) {
      shapeP(context, row.c1, row.c2, row.extra);
      return true;
    }
  }
  static constexpr ShapeRow kShapeQ[] = {{X9, 4, 6, 0},     {TQ460, 4, 6, 0},  {ModelB, 4, 4, 0}, {TQ455, 4, 4, 0},
                                         {D19, 4, 4, 0},    {TQ4710, 4, 16, 0}, {TQ4720, 4, 16, 0},
                                         {TQ4730, 4, 16, 0}, {ModelC, 2, 16, 0}, {ModelE, 4, 2, 0}};
  for (const ShapeRow& row : kShapeQ) {
    if (context.is(row.device)) {
      shapeQ(context, row.c1, row.c2);
      return true;
    }
  }
  if (id.isDevice(X10, 0x0100)) {
    if (!hs) {
      return false;
    }
    UsbInterface* interface1 = context.interface(1);
    clearAlternate(context.interface(2), 1);
    clearAlternate(interface1, 1);
    UsbInterface* alternate = alternateOf(interface1, 2);
    if (interface1 != nullptr && alternate != nullptr) {
      interface1->markAudioStreaming();
      alternate->markAudioStreaming();
      setFormat(alternate, 2, 24, kAll44To192);
    }
    return true;
  }
  if (id.isDevice(X10, 0x0200)) {
    shapeP(context, 2, 2, kTo192);
    return true;
  }
  if (context.is(D6) || context.is(D7)) {
    shapeP(context, 16, 16, 0, context.is(D6) ? k48 : k44);
    return true;
  }
  if (context.is(W1) && hs) {
    UsbInterface* interface1 = context.interface(1);
    for (UCHAR a = 1; a <= 2; ++a) {
      clearAlternate(context.interface(2), a);
      clearAlternate(interface1, a);
    }
    UsbInterface* alternate = alternateOf(interface1, 3);
    if (interface1 != nullptr && alternate != nullptr) {
      interface1->markAudioStreaming();
      alternate->markAudioStreaming();
      setFormat(alternate, 2, 24, 1 | kAll44To192);
    }
    return true;
  }
  if (context.capabilities.isTrellisCompatible()) {
    completeTrellis(context);
    return true;
  }
  return completeUac2(context);
}

// Rules 1 to 13; true when one of them decided.
bool completeByFamily(const Context& context) {
  const DeviceIdentity& id = context.identity;
  if (context.is(U0)) {
    completeU0(context);
    return true;
  }
  if (id.decodeKastroModel(nullptr)) {
    completeKastro(context);
    return true;
  }
  if (context.capabilities.mSpanholtGeneration == 1) {
    completeSpanholt1(context);
    return true;
  }
  if (context.capabilities.mSpanholtGeneration == 2) {
    completeSpanholt2(context);
    return true;
  }
  if (context.is(D1)) {
    completeD1(context);
  }
  if (context.capabilities.isVarnelBulkDevice() != 0) {
    completeBulk(context);
    return true;
  }
  if (context.is(X4) || context.is(X5) || context.is(X6) || context.is(X7)) {
    shapeQ(context, static_cast<UCHAR>(context.capabilities.mLimitB), static_cast<UCHAR>(context.capabilities.mLimitA),
           true);
    return true;
  }
  if (context.is(X3a) || context.is(X3b) || context.is(X3c)) {
    shapeQ(context, context.is(X3c) ? 2 : 4, context.is(X3a) ? 6 : (context.is(X3b) ? 10 : 2));
    return true;
  }
  if (isZelm192Compatible(id)) {
    markZelm192(context);
  }
  if (context.is(D15)) {
    shapeP(context, 6, 4, k88 | k96 | k176);
    return true;
  }
  if (context.is(D13) || context.is(D14)) {
    shapeP(context, 4, 6, kTo192);
    return true;
  }
  if (context.is(D16)) {
    Core::debugPrint("VENDOR_VARNEL, PROD_VARNEL_Zelm20\n");
    for (UCHAR n = 1; n <= 2; ++n) {
      UsbInterface* interface = context.interface(n);
      if (interface == nullptr) {
        continue;
      }
      Core::debugPrint("..found interface %d\n", n);
      Core::debugPrint("..clearing %d/1\n", n);
      clearAlternate(interface, 1);
      UsbInterface* alternate = alternateOf(interface, 2);
      if (alternate != nullptr) {
        Core::debugPrint("..found alternate %d/2\n", n);
        alternate->markAudioStreaming();
        setFormat(alternate, 4, 32, kAll44To192);
      }
    }
    return true;
  }
  if (id.isZelmStereoDevice()) {
    buildZelmAlternates(context, 2, 2, true);
    return true;
  }
  return false;
}
}  // namespace

namespace DeviceQuirks {

void completeDescriptors(const ObjectList& configurations, const DeviceCapabilities& capabilities,
                         UCHAR interruptMode) {
  const Context context{configurations, capabilities, capabilities.mIdentity, capabilities.mHighSpeed != 0,
                        interruptMode != 0 ? UCHAR{1} : UCHAR{0}};
  if (context.configuration(0) == nullptr || completeByFamily(context)) {
    return;
  }
  Core::debugPrint(interruptMode != 0 ? "StreamingMode Int detected\n" : "StreamingMode isoc detected\n");
  completeByLabel(context);
}

bool hasCompletionRule(DeviceIdentity identity) {
  static constexpr KnownDevice kNamed[] = {U0, D1, D2, D3, X10, D6, D7, W1, U1, U2, U3, U4, U5, U6,
                                           U7, U8, U9, U10, U11, U12, T1, T2, T3};
  for (const KnownDevice& device : kNamed) {
    if (identity.is(device)) {
      return true;
    }
  }
  return false;
}

void addFormats(UsbInterface* interface, UCHAR n, UCHAR channels, UCHAR bits, ULONG mask, LONG channels2, LONG bits2,
                LONG mask2) {
  UsbInterface* alternate = alternateOf(interface, n);
  if (alternate == nullptr) {
    return;
  }
  alternate->markAudioStreaming();
  setFormat(alternate, channels, bits, mask);
  if (channels2 >= 0 && bits2 >= 0 && mask2 >= 0) {
    UsbClassDescriptor* second = alternate->classDescriptorAt(1);
    if (second != nullptr) {
      second->buildFormatTypeI(static_cast<UCHAR>(channels2), static_cast<UCHAR>(bits2));
      second->addSampleRates(static_cast<ULONG>(mask2));
    }
  }
}

}  // namespace DeviceQuirks

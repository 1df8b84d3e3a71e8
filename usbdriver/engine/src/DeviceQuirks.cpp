/*
 * Edits the parsed interfaces of recognised devices: marks them as audio, clears alternates and
 * writes channel counts, resolutions and sample rates. completeDescriptors bundles its arguments
 * into a Context and tries the rules in a fixed order, completeByFamily first, then
 * completeByLabel, which ends in completeUac2. A rule that returns true ends the search, but some
 * rules edit and let it go on, so moving a rule can change the result for a device that matches
 * several. The edits go straight into the interface objects reached through the context.
 */
#include "engine/DeviceQuirks.h"

#include "QuirkEdits.h"
#include "engine/UsbClassDescriptor.h"
#include "engine/UsbInterface.h"
#include "vncore/Trace.h"

namespace {

using namespace DeviceLabels;
using namespace Quirks;

// Works on alternate 1 of interfaces 1 and 2: channels[k] belongs to interface k + 1, so interface
// 1 gets 4 channels and interface 2 gets 2, both with 32 bits.
void completeU0(const Context& context) {
  const UCHAR channels[] = {4, 2};
  for (UCHAR k = 0; k < 2; ++k) {
    UsbInterface* interface = context.interface(static_cast<UCHAR>(k + 1));
    UsbInterface* alternate = alternateOf(interface, 1);
    if (interface == nullptr) {
      // A missing interface is skipped instead of ending the loop, so the other one still gets its
      // format.
      continue;
    }
    interface->markAudioStreaming();
    if (alternate == nullptr) {
      continue;
    }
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
    // Alternate a takes row a - 1 of kFormats, so alternate 3 becomes 2 channels of 16 bits. The
    // loop bound of 8 must stay equal to the number of rows.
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

// Only marks the audio class and writes no formats. Interfaces 1 and 2 are marked with their
// alternates 1 and 2, interface 3 without any alternate.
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

// The exclusion of D15 and B15 applies only to the isZelm192Device test; an identity that passes
// isZelm210Device is accepted regardless, and D16 is accepted by itself.
bool isZelm192Compatible(DeviceIdentity identity) {
  return identity.isZelm210Device() || (identity.isZelm192Device() && !identity.is(D15) && !identity.is(B15)) ||
         identity.is(D16);
}

void completeTrellis(const Context& context) {
  UsbInterface* interface = context.interface(1);
  UsbInterface* alternate = alternateOf(interface, 1);
  if (interface == nullptr) {
    return;
  }
  interface->markAudioStreaming();
  if (alternate == nullptr) {
    return;
  }
  alternate->markAudioStreaming();
  // The resolution and channel count are fixed, and only the rates depend on the speed: kTo96 is
  // added at high speed.
  setFormat(alternate, 2, 24, kBase | (context.highSpeed ? kTo96 : 0));
}

// The fixed 14-byte Type-I format (2 channels, 24 bits, 44100 and 48000 Hz), parsed like device bytes.
void setFixedFormat(UsbInterface* alternate) {
  static constexpr UCHAR kFixed[] = {0x0E, 0x24, 0x02, 0x01, 2, 3, 24, 2, 0x44, 0xAC, 0x00, 0x80, 0xBB, 0x00};
  UsbClassDescriptor* format = alternate != nullptr ? formatDescriptor(alternate, 0, true) : nullptr;
  if (format != nullptr) {
    ByteReader reader(kFixed, sizeof(kFixed));
    format->parse(reader);
  }
}

// Rules 34 to 37.
bool completeUac2(const Context& context) {
  // Interface 0 must be present too, although only alternate 1 of interface 1 is written. Neither
  // this rule nor the one for D3 returns, so the tests below still run afterwards.
  if (context.is(D2) && context.interface(0) != nullptr && context.interface(1) != nullptr) {
    setFixedFormat(alternateOf(context.interface(1), 1));
  }
  if (context.is(D3)) {
    UsbInterface* interface0 = context.interface(0);
    if (interface0 != nullptr) {
      interface0->markAudioStreaming();
      // The fixed format goes to alternate 2, and alternate 1 is cleared even when alternate 2 is
      // missing.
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
  // The table rows need both high speed and a nonzero clock source id.
  const bool clocked = context.highSpeed && context.capabilities.mClockSourceId != 0;
  for (const Uac2Row& row : kRows) {
    if (context.is(row.device)) {
      if (clocked) {
        keepAlternateOne(context, row.c1, row.c2, row.mask);
      }
      // A listed device ends the search here even when it is not clocked. The table then changes
      // nothing and the result is false.
      return clocked;
    }
  }
  // Unlike the table rows, this rule asks only for high speed, not for a clock source. It returns
  // true even if the interfaces or their alternates are missing.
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
    // The second argument tells the builder which of the two tests matched; it is true if the Int
    // test did.
    buildZelm20(context, id.isZelm20IntDevice(interrupt) != 0);
    return true;
  }
  if (id.isZelm210IntDevice(interrupt) != 0 || id.isZelm210IsocDevice(interrupt)) {
    buildZelm210(context, id.isZelm210IntDevice(interrupt) != 0);
    return true;
  }
  // T3 gets 6 for both channel counts, T1 and T2 get 2. Without a clock source or high speed the
  // device returns false at once, and the tables below are not searched for it.
  if (context.is(T1) || context.is(T2) || context.is(T3)) {
    if (clocked) {
      const UCHAR c = context.is(T3) ? 6 : 2;
      keepAlternateOne(context, c, c, kAll44To192);
    }
    return clocked;
  }
  // The counts are passed on in the order c1, c2, so the row for TQ4900 calls shapeP with 2 and
  // then 6. Only the kShapeP loop reads extra; in kShapeQ it has no effect and stays 0.
  struct ShapeRow {
    KnownDevice device;
    UCHAR c1;
    UCHAR c2;
    ULONG extra;
  };
  static constexpr ShapeRow kShapeP[] = {{D10, 8, 8, 0},         {D11, 2, 2, kTo192},   {D12, 2, 2, kTo192},
                                         {Ambrel, 6, 6, kTo192}, {D17, 2, 2, kTo192},   {D8, 4, 4, kTo96},
                                         {D9, 8, 8, kTo96},      {TQ472, 2, 2, kTo96},  {TQ481, 6, 6, kTo192},
                                         {TQ4900, 2, 6, kTo96},  {TQ4950, 4, 4, kTo192}};
  for (const ShapeRow& row : kShapeP) {
    if (context.is(row.device)) {
      shapeP(context, row.c1, row.c2, row.extra);
      return true;
    }
  }
  static constexpr ShapeRow kShapeQ[] = {{X9, 4, 6, 0},      {TQ460, 4, 6, 0},   {ModelB, 4, 4, 0},  {TQ455, 4, 4, 0},
                                         {D19, 4, 4, 0},     {TQ4710, 4, 16, 0}, {TQ4720, 4, 16, 0}, {TQ4730, 4, 16, 0},
                                         {ModelC, 2, 16, 0}, {ModelE, 4, 2, 0}};
  for (const ShapeRow& row : kShapeQ) {
    if (context.is(row.device)) {
      shapeQ(context, row.c1, row.c2);
      return true;
    }
  }
  // X10 has two rules, told apart by the second argument of isDevice. This one leaves a single
  // usable format, 2 channels of 24 bits on alternate 2 of interface 1, and clears alternate 1 of
  // both interfaces.
  if (id.isDevice(X10, 0x0100)) {
    if (!hs) {
      // Returning before the first clearAlternate keeps the parsed alternates as they were when
      // the device is not at high speed.
      return false;
    }
    UsbInterface* interface1 = context.interface(1);
    clearAlternate(context.interface(2), 1);
    clearAlternate(interface1, 1);
    UsbInterface* alternate = alternateOf(interface1, 2);
    if (interface1 != nullptr) {
      interface1->markAudioStreaming();
    }
    if (alternate != nullptr) {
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
    // D6 and D7 share the shape of 16 and 16 channels and differ only in the last argument.
    shapeP(context, 16, 16, 0, context.is(D6) ? k48 : k44);
    return true;
  }
  // High speed is part of the condition here, so W1 at another speed goes on to the tests below
  // instead of stopping as the first X10 rule does.
  if (context.is(W1) && hs) {
    UsbInterface* interface1 = context.interface(1);
    // Alternates 1 and 2 of both interfaces are cleared, which leaves alternate 3 of interface 1
    // to carry the format.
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
  // This tests a capability and not a label, so it comes after the tables: a device with a row
  // there takes the row's shape.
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
    buildKastroAlternates(context);
    return true;
  }
  if (context.capabilities.mSpanholtGeneration == 1) {
    completeSpanholt1(context);
    return true;
  }
  if (context.capabilities.mSpanholtGeneration == 2) {
    buildShl2Alternates(context);
    return true;
  }
  if (context.is(D1)) {
    // There is no return here: the edits stay and the search goes on, through completeByLabel as
    // well if no later family rule decides.
    completeD1(context);
  }
  if (context.capabilities.isVarnelBulkDevice() != 0) {
    completeBulk(context);
    return true;
  }
  if (context.is(X4) || context.is(X5) || context.is(X6) || context.is(X7)) {
    // These counts come from the device's capabilities instead of a table, with mLimitB as the
    // first and mLimitA as the second.
    shapeQ(context, static_cast<UCHAR>(context.capabilities.mLimitB), static_cast<UCHAR>(context.capabilities.mLimitA),
           true);
    return true;
  }
  if (context.is(X3a) || context.is(X3b) || context.is(X3c)) {
    // X3a gets 4 and 6 channels, X3b gets 4 and 10, and X3c gets 2 and 2.
    shapeQ(context, context.is(X3c) ? 2 : 4, context.is(X3a) ? 6 : (context.is(X3b) ? 10 : 2));
    return true;
  }
  // Marking does not end the search. D16, for example, is accepted by isZelm192Compatible, is
  // marked here and then reaches its own rule below for the formats.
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
    buildStereoAlternates(context);
    return true;
  }
  return false;
}
}  // namespace

namespace DeviceQuirks {

void completeDescriptors(const ObjectList& configurations, const DeviceCapabilities& capabilities,
                         UCHAR interruptMode) {
  // Any nonzero interruptMode becomes 1, so the rules compare against just 0 and 1.
  const Context context{configurations, capabilities, capabilities.mIdentity, capabilities.mHighSpeed != 0,
                        interruptMode != 0 ? UCHAR{1} : UCHAR{0}};
  // The test for configuration 0 stands first so that no family rule runs without one. The
  // StreamingMode note appears only when no family rule decided.
  if (context.configuration(0) == nullptr || completeByFamily(context)) {
    return;
  }
  Core::debugPrint(interruptMode != 0 ? "StreamingMode Int detected\n" : "StreamingMode isoc detected\n");
  // The result can be dropped because nothing runs after this, whether a rule matched or not.
  completeByLabel(context);
}

// Answers from the identity alone, without speed or clock source, so true does not promise an
// edit: U1 without a clock source gives true here, yet completeUac2 leaves it alone.
bool hasCompletionRule(DeviceIdentity identity) {
  static constexpr KnownDevice kNamed[] = {U0, D1, D2, D3, X10, D6,  D7,  W1,  U1, U2, U3, U4,
                                           U5, U6, U7, U8, U9,  U10, U11, U12, T1, T2, T3};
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
  // The second format is optional and needs all three values; a single negative one leaves the
  // alternate with the first format only. It goes into format descriptor 1, next to descriptor 0.
  if (channels2 >= 0 && bits2 >= 0 && mask2 >= 0) {
    UsbClassDescriptor* second = formatDescriptor(alternate, 1, false);
    if (second != nullptr) {
      second->buildFormatTypeI(static_cast<UCHAR>(channels2), static_cast<UCHAR>(bits2));
      second->addSampleRates(static_cast<ULONG>(mask2));
    }
  }
}

}  // namespace DeviceQuirks

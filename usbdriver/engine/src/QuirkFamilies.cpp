// The family builders of the descriptor completion: the bulk platform, Spanholt, Kastro and Zelm 2.x formats.
#include "QuirkEdits.h"
#include "devices/KastroModel.h"
#include "engine/DeviceQuirks.h"
#include "engine/UsbClassDescriptor.h"
#include "engine/UsbEndpoint.h"
#include "engine/UsbInterface.h"
#include "vncore/Trace.h"

namespace Quirks {

using namespace DeviceLabels;

struct BulkRow {
  KnownDevice device;
  // c0 and c1 are the channel counts for alternate 1 of interfaces 0 and 1; mask holds the rates
  // that both share.
  UCHAR c0;
  UCHAR c1;
  ULONG mask;
};
constexpr ULONG kBulkMask = kBase | kTo96;
constexpr BulkRow kBulkTable[] = {
    {B1, 8, 16, kBulkMask},   {B2, 16, 16, kBulkMask},  {B3, 16, 16, kBulkMask}, {B4, 16, 2, kBulkMask},
    {B5, 2, 2, kBulkMask},    {B6, 6, 6, kBulkMask},    {B7, 4, 4, k96},         {B8, 6, 6, kBulkMask},
    {B9, 4, 6, kBulkMask},    {B10, 4, 6, kBulkMask},   {B11, 4, 6, kBulkMask},  {B12, 10, 2, kBulkMask},
    {B13, 16, 16, kTo96},     {B14, 2, 2, kBulkMask},   {B15, 16, 8, k44},       {B16, 10, 8, kBulkMask},
    {B17, 10, 10, kBulkMask}, {B18, 10, 10, kBulkMask}, {B19, 8, 8, kBulkMask},  {B20, 8, 16, kBulkMask},
    {B21, 6, 8, kBulkMask},   {B22, 8, 8, k48},         {B23, 2, 16, kBulkMask}, {B24, 4, 4, kBulkMask},
    {B25, 6, 6, kBulkMask}};

// Looks up the device's row and rewrites the first format of alternate 1 on interfaces 0 and 1 at
// 24 bits. A device with no row is left untouched.
void completeBulk(const Context& context) {
  const BulkRow* row = nullptr;
  // The scan does not stop at a match, so the last matching row would win. The pointer refers to
  // the static table and stays valid after the loop.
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
      // Without alternate 1 on interface 1 the function ends before the extra formats below;
      // whatever was already written to interface 0 stays.
      if (k == 1) {
        return;
      }
      continue;
    }
    setFormat(alternate, channels[k], 24, row->mask);
    alternates[k] = alternate;
  }
  if (row->device == B1) {
    // Adds a second format of 18 channels beside the 16 that setFormat wrote. Appending must come
    // after setFormat, which rewrites the first format it finds.
    appendFormat(alternates[1], 18, 24, kBulkMask);
  } else if (row->device == B13) {
    // Channels halve as the rate doubles, so the load stays level: 32 x 48 kHz, 16 x 96 kHz (the
    // table row) and 8 x 192 kHz all come to 1536 thousand samples a second. The first pointer is
    // null when interface 0 has no alternate 1, and appendFormat ignores that.
    for (UsbInterface* alternate : alternates) {
      appendFormat(alternate, 32, 24, kBase);
      appendFormat(alternate, 8, 24, k176 | k192);
    }
  }
}

// Puts the same seven 48 kHz alternates on interfaces 0 and 1 of a single configuration, chosen by
// whether a second configuration exists.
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
  // With a second configuration, interfaces 0 to 3 of the first are cleared and the formats go to
  // the second. Otherwise the first configuration is edited as it stands.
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

constexpr ULONG kMaxShl2Channels = 32;

// Derives each alternate's channel count from the packet size of its interrupt endpoint instead of
// from a table, then adds a 32-bit, 48 kHz format for it.
void buildShl2Alternates(const Context& context) {
  for (UCHAR n = 1; n <= 2; ++n) {
    UsbInterface* interface = context.interface(n);
    if (interface == nullptr) {
      continue;
    }
    interface->markAudioStreaming();
    // Alternates are expected to be numbered without gaps from 1: the first missing number ends
    // the scan. The test for 0 stops the loop when the byte counter wraps after 255.
    for (UCHAR a = 1; a != 0; ++a) {
      UsbInterface* alternate = interface->findAlternate(a);
      if (alternate == nullptr) {
        break;
      }
      // Interface 1 is the input side and interface 2 the output side, so the endpoint direction
      // to look for depends on n.
      const UsbEndpoint* endpoint =
          n == 1 ? alternate->findInterruptInEndpoint() : alternate->findInterruptOutEndpoint();
      if (n == 2) {
        Core::debugPrint("SHL2 check alternate %d on output\n", a);
      }
      if (endpoint == nullptr) {
        continue;
      }
      const ULONG size = endpoint->rawPacketSize();
      // A packet is taken as 32 bytes plus 28 bytes a channel: 256 gives (256 - 32) / 28 = 8
      // channels, while 250 leaves a remainder and is skipped. Testing for 32 first keeps the
      // unsigned subtraction from wrapping.
      if (size >= 32 && (size - 32) % 28 == 0) {
        const ULONG channels = (size - 32) / 28;
        Core::debugPrint("found endpoint with %d channels. maxSize:%d calculated:%d\n", static_cast<int>(channels),
                         static_cast<int>(size), static_cast<int>(28 * channels + 32));
        // A format holds a channel count byte, and no stream takes more than 32 channels.
        if (channels <= kMaxShl2Channels) {
          DeviceQuirks::addFormats(interface, a, static_cast<UCHAR>(channels), 32, k48);
        }
      }
    }
  }
}

// Empties configuration 0 and sets up interfaces 1 and 2 of configuration 1 from the alternates,
// channel counts and rate decoded from the device identity.
void buildKastroAlternates(const Context& context) {
  UsbConfiguration* first = context.configuration(0);
  // The clearing comes before the checks below, so configuration 0 ends up empty even when the
  // function then returns early.
  if (first != nullptr) {
    first->clear();
  }
  KastroModelInfo info = {};
  UsbInterface* interface1 = context.interface(1, 1);
  UsbInterface* interface2 = context.interface(2, 1);
  if (interface1 == nullptr || interface2 == nullptr || !context.identity.decodeKastroModel(&info)) {
    return;
  }
  // Used when the decoded rate is none of the three cases below; it offers 44.1, 48 and 96 kHz,
  // without 88.2.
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
    // A side whose decoded alternate is not there gets no format, but its interface has already
    // been marked as streaming.
    if (alternate != nullptr) {
      setFormat(alternate, static_cast<UCHAR>(side.channels), 24, mask);
    }
  }
}

void buildZelmAlternates(const Context& context, UCHAR channels2, UCHAR channels1, bool interrupt) {
  // Interface 2 is handled first, so channels2 must stay paired with index 0 in both arrays.
  const UCHAR numbers[] = {2, 1};
  const UCHAR channels[] = {channels2, channels1};
  for (UCHAR k = 0; k < 2; ++k) {
    UsbInterface* interface = context.interface(numbers[k]);
    if (interface == nullptr) {
      continue;
    }
    interface->markAudioStreaming();
    if (interrupt) {
      // Alternates 1 and 2 are emptied, which leaves 3 to 8 to carry the formats in this mode.
      clearAlternate(interface, 1);
      clearAlternate(interface, 2);
      // The mask shifts along with the alternate number: 3 gets 2 (44.1 kHz), 4 gets 4 (48 kHz),
      // and so on up to 8 with 64 (192 kHz).
      ULONG mask = k44;
      for (UCHAR a = 3; a <= 8; ++a, mask <<= 1) {
        DeviceQuirks::addFormats(interface, a, channels[k], 32, mask);
      }
    } else {
      DeviceQuirks::addFormats(interface, 1, channels[k], 32, kAll44To192);
      // Alternate 1 now holds the six rates, so the later ones are emptied up to the first missing
      // number. The byte counter wrapping to 0 also ends the loop.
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

void buildStereoAlternates(const Context& context) {
  buildZelmAlternates(context, 2, 2, true);
}

// Channel counts (interface 2, interface 1) of the Zelm 2.x members that differ from their family's.
struct ZelmChannels {
  KnownDevice device;
  UCHAR interface2;
  UCHAR interface1;
};
// Listed members replace the default of 4 channels a side; Qpath6 is the one row with unequal
// sides, 4 on interface 2 and 2 on interface 1.
constexpr ZelmChannels kZelm20Channels[] = {{DeviceKeys::P09, 2, 2},  {DeviceKeys::P10, 2, 2}, {DeviceKeys::P11, 2, 2},
                                            {DeviceKeys::P12, 2, 2},  {DeviceKeys::P13, 2, 2}, {DeviceKeys::P14, 2, 2},
                                            {DeviceKeys::V25, 2, 2},  {Qpath6, 4, 2},          {DeviceKeys::V21, 8, 8},
                                            {DeviceKeys::V22, 16, 16}};
constexpr ZelmChannels kZelm210Channels[] = {{ListOnlyDevices::Zelm210PikardA, 10, 8},
                                             {ListOnlyDevices::Zelm210PikardB, 6, 6},
                                             {ListOnlyDevices::Zelm210PikardC, 6, 6},
                                             {ListOnlyDevices::Zelm210PikardD, 6, 6}};

template <size_t N>
void buildZelm(const Context& context, bool interrupt, const ZelmChannels (&table)[N], UCHAR defaultChannels) {
  // The first matching row wins and returns, so the default counts after the loop apply only to
  // devices without a row. N is deduced from the table, which lets both families share this code.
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

}  // namespace Quirks

// Feeds arbitrary bytes to the configuration parser as a device would send them, then reads and edits the tree
// the way the interface selection, the descriptor fix-ups and the device image do. The identity follows the
// input size, so the fixed rate lists of W01 and X13 are exercised too.
#include <cstddef>
#include <cstdint>

#include "devices/DeviceNames.h"
#include "devices/DeviceTable.h"
#include "engine/UsbClassDescriptor.h"
#include "engine/UsbConfiguration.h"
#include "engine/UsbControlDescriptor.h"
#include "engine/UsbEndpoint.h"
#include "engine/UsbHidDescriptor.h"
#include "engine/UsbInterface.h"
#include "kernel/ByteReader.h"
#include "machine/LogSink.h"
#include "records/HWDeviceInfo.h"
#include "vncore/Trace.h"

namespace {

// Results are added to this volatile, so the compiler cannot drop the reads that produced them.
volatile ULONG gSink;

constexpr ULONG kRates[] = {32000, 44100, 48000, 88200, 96000, 192000};

// Choosing by size takes no bytes from the input, so the parser gets all of it from the first
// byte: 9 bytes run as V01, 10 as W01 and 11 as X13.
DeviceIdentity identityFor(std::size_t size) {
  switch (size % 3) {
    case 1:
      return identityOf(DeviceKeys::W01);
    case 2:
      return identityOf(DeviceKeys::X13);
    default:
      return identityOf(DeviceKeys::V01);
  }
}

// Reads every byte of a raw descriptor range, so that under a sanitizer a stored length that
// passes the end of its data shows up as a bad read.
void touch(const UCHAR* data, ULONG length) {
  ULONG sum = 0;
  for (ULONG i = 0; i < length; ++i) {
    sum += data[i];
  }
  gSink = gSink + sum;
}

// What the device image takes from an alternate setting: every Type-I format in turn, at most 16.
void describeFormats(const UsbInterface& alternate, DeviceIdentity identity) {
  HWFormatEntry entry;
  LONG start = 0;
  for (int count = 0; count < 16; ++count) {
    // The result is the index of the format that was used, or negative when none is left. The next
    // search starts one past it: after a result of 0 it starts at 1, so the same format is not
    // described twice.
    const LONG used = alternate.describeAlternate(entry, identity, start);
    if (used < 0) {
      return;
    }
    gSink = gSink + entry.format.rateCount + entry.endpointCount;
    start = used + 1;
  }
}

// Runs on an interface itself as well as on each of its alternates, since both have the same type.
// It only reads, so it can be called again after the edits to walk the changed descriptors.
void readAlternate(UsbInterface& alternate, DeviceIdentity identity) {
  touch(alternate.rawData(), alternate.rawLength());
  describeFormats(alternate, identity);
  for (ULONG rate : kRates) {
    gSink = gSink + alternate.matchesFormat(rate, 2, 24, identity);
  }
  for (LONG i = 0; i < alternate.endpointCount(); ++i) {
    // Used without a null check: the index stays below endpointCount(), and a null here would
    // crash the run. The HID descriptors below rely on their count in the same way.
    const UsbEndpoint* endpoint = alternate.endpointAt(i);
    gSink = gSink + endpoint->packetSize() + endpoint->transactions() + endpoint->lockDelay();
  }
  for (LONG i = 0; i < alternate.hidDescriptorCount(); ++i) {
    gSink = gSink + alternate.hidDescriptorAt(i)->classDescriptorLength();
  }
  gSink = gSink + alternate.clockSourceId();
  gSink =
      gSink + (alternate.findIsocOutEndpointInRange(4, 4) != nullptr) + (alternate.findBulkOutEndpoint(2) != nullptr);
}

// The filters and fix-ups: rates removed, mono promoted, formats built and extended.
void editAlternate(UsbInterface& alternate) {
  for (LONG i = 0; i < alternate.classDescriptorCount(); ++i) {
    UsbClassDescriptor* descriptor = alternate.classDescriptorAt(i);
    // The count is read again on each turn, because clearRate may change the list while it is
    // being walked.
    for (ULONG rate = 0; rate < descriptor->rateCount(); ++rate) {
      if (descriptor->rateAt(rate) == 96000) {
        descriptor->clearRate(rate);
      }
    }
    if (descriptor->channels() == 1) {
      descriptor->setChannels(2);
    }
    // Adding one rate 90 times puts both duplicates and a growing list to the test. No result is
    // checked here; a write past the list is left for a sanitizer to report.
    for (int extra = 0; extra < 90; ++extra) {
      descriptor->addSampleRate(44100);
    }
    descriptor->addSampleRates(0x1FF);
  }
  // Unlike the loop's descriptors, this one may be null, as when the alternate has none. The same
  // holds for the one added below.
  UsbClassDescriptor* first = alternate.getClassDescriptor(0);
  if (first != nullptr) {
    first->addSampleRates(0x1FF);
  }
  UsbClassDescriptor* built = alternate.addClassDescriptor();
  if (built != nullptr) {
    built->buildFormatTypeI(2, 24);
    built->addSampleRates(0x16);
  }
}

// Each interface is read as parsed, then edited, then read again. The search by format comes
// before the edits, so it sees the rates and channels the input declared and not those added by
// editAlternate.
void exercise(UsbConfiguration& configuration, DeviceIdentity identity) {
  touch(configuration.rawData(), configuration.rawLength());
  gSink = gSink + (configuration.findAudioInInterface() != nullptr) +
          (configuration.findAudioOutInterface() != nullptr) + (configuration.findAudioControlInterface() != nullptr) +
          (configuration.findHidInterface() != nullptr) + (configuration.findMidiStreamingInterface() != nullptr) +
          (configuration.findVendorInterface() != nullptr);
  for (LONG i = 0; i < configuration.interfaceCount(); ++i) {
    UsbInterface* interface = configuration.interfaceAt(i);
    readAlternate(*interface, identity);
    for (LONG k = 0; k < interface->alternateCount(); ++k) {
      readAlternate(*interface->alternateAt(k), identity);
    }
    gSink = gSink + (interface->findAlternateWithFormat(48000, 2, 24, identity) != nullptr);
    for (LONG k = 0; k < interface->alternateCount(); ++k) {
      editAlternate(*interface->alternateAt(k));
    }
    editAlternate(*interface);
    // Selecting after the edits makes the last read cover the interface in its edited state,
    // whether or not there was an alternate to select.
    gSink = gSink + (interface->selectAlternate(1) != nullptr);
    readAlternate(*interface, identity);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Core::quietDebugOutput = 1;
  const DeviceIdentity identity = identityFor(size);
  auto* configuration = new UsbConfiguration;
  ByteReader reader(data, static_cast<ULONG>(size));
  if (configuration->parse(reader, identity)) {
    exercise(*configuration, identity);
  }
  // Runs after a failed parse too, so a tree that was built only in part is taken down as well.
  // The call also deletes the object, so no delete may follow.
  configuration->destroyAndDelete(1);
  // The log belongs to the process, not to the input, and would otherwise grow over the run.
  machine::LogSink::instance().clear();
  return 0;
}

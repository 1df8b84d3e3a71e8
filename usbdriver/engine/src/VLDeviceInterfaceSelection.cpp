// The interface selection: configuration, control, HID, vendor and streaming interfaces, and the alternate
// settings for the device's channel settings.
#include "devices/ChannelTables.h"
#include "devices/DeviceCapabilities.h"
#include "devices/KastroModel.h"
#include "engine/KernelDeviceLink.h"
#include "engine/UsbClassDescriptor.h"
#include "engine/UsbConfiguration.h"
#include "engine/UsbInterface.h"
#include "engine/VLDevice.h"
#include "vncore/Trace.h"

using namespace DeviceKeys;

// The working values of one selection, read and written by the searches.
struct VLDevice::StreamChoice {
  ULONG rate;
  ULONG inputs;
  ULONG outputs;
  ULONG inResolution;
  ULONG outResolution;
  // Both alternates are null until a search finds them, and a failed general search leaves them
  // null again.
  UsbInterface* inAlternate;
  UsbInterface* outAlternate;
};

namespace {

constexpr ULONG kMaxChannels = 32;
// Devices whose vendor interface is alternate setting 1 of interface 0; findVendorInterface turns
// to this list after its other searches have found nothing.
constexpr KnownDevice kAlternateOneVendor[] = {T01, T02, T03, T04, T05, T07, T08, T09, T10,
                                               X07, X08, X09, X10, X11, X12, V15, X41};

bool isAnyOf(DeviceIdentity identity, const KnownDevice* devices, size_t count) {
  for (size_t k = 0; k < count; ++k) {
    if (identity.is(devices[k])) {
      return true;
    }
  }
  return false;
}

UsbInterface* alternateOf(UsbInterface* interface, UCHAR number) {
  return interface != nullptr ? interface->findAlternate(number) : nullptr;
}

// The Spanholt generation 1 alternate setting for a channel count and resolution; 0 when it has none.
UCHAR spanholt1Alternate(ULONG channels, ULONG resolution) {
  struct Row {
    ULONG channels;
    ULONG resolution;
    UCHAR alternate;
  };
  // The alternates rise with the bytes of a frame, channels times bytes per sample: 2 channels at
  // 16 bits take 4 bytes and use 2, and 6 at 24 bits take 18 and use 7. Four channels at 24 bits
  // and six at 16 both take 12 bytes and share alternate 5.
  static constexpr Row kRows[] = {{2, 16, 2}, {2, 24, 3}, {4, 16, 4}, {4, 24, 5}, {6, 16, 5}, {8, 16, 6}, {6, 24, 7}};
  // No channels means alternate 1, whatever the resolution. A pair outside the table, such as 8
  // channels at 24 bits, gives 0.
  if (channels == 0) {
    return 1;
  }
  for (const Row& row : kRows) {
    if (row.channels == channels && row.resolution == resolution) {
      return row.alternate;
    }
  }
  return 0;
}

// Some Type-I format of the configuration's streaming interfaces offers the rate.
bool configurationOffersRate(UsbConfiguration& configuration, ULONG rate, DeviceIdentity identity) {
  for (LONG i = 0; i < configuration.interfaceCount(); ++i) {
    UsbInterface* interface = configuration.interfaceAt(i);
    // Index -1 stands for the interface itself, so its own descriptors are searched before those
    // of its alternates.
    for (LONG a = -1; a < interface->alternateCount(); ++a) {
      const UsbInterface* alternate = a < 0 ? interface : interface->alternateAt(a);
      for (LONG k = 0; k < alternate->classDescriptorCount(); ++k) {
        const UsbClassDescriptor* format = alternate->classDescriptorAt(k);
        if (!format->isFormatTypeI()) {
          continue;
        }
        HWFormatDescription description;
        format->describeFormat(description, identity);
        for (ULONG r = 0; r < description.rateCount; ++r) {
          if (description.rates[r] == rate) {
            return true;
          }
        }
        // A format may give a range in place of a list: 8000 to 96000 accepts 44100, and both ends
        // count as offered.
        if (description.continuous != 0 && description.lowestRate <= rate && rate <= description.highestRate) {
          return true;
        }
      }
    }
  }
  return false;
}

}  // namespace

// The settings go in as the wish and come out as what was settled. False means that the device is
// being removed or that a needed configuration is missing; true does not promise that alternates
// were found, so either streaming slot may be null.
bool VLDevice::selectInterfaces(ChannelSettings& channels, const DeviceCapabilities& capabilities) {
  if (m_cKernelDevice != nullptr && m_cKernelDevice->isRemovalInProgress()) {
    Core::debugPrint("...leave device removal in progress\n");
    return false;
  }
  const DeviceIdentity id = identity();
  const bool kastro = id.decodeKastroModel(nullptr);
  if (isVostrelSpanholt1()) {
    Core::debugPrint("VENDOR_VOSTREL -  use config #1\n");
    channels.mConfiguration = 1;
  } else if (kastro) {
    Core::debugPrint("Wellmark Kastro: use config #1\n");
    channels.mConfiguration = 1;
    // Index 1 is the second configuration, so two must exist. This device is refused without it,
    // while the branch above relies on the fallback to configuration 0 below.
    if (mConfigurations.count() < 2) {
      Core::debugPrint("ERROR Wellmark Kastro: configuration %d does not exist\n", 1);
      return false;
    }
  }
  if (mConfigurations.count() == 0) {
    return false;
  }
  // An index beyond the list gives null, and the fallback then also corrects the caller's setting,
  // so that it names the configuration really used.
  UsbConfiguration* configuration =
      channels.mConfiguration < static_cast<ULONG>(mConfigurations.count())
          ? static_cast<UsbConfiguration*>(mConfigurations.at(static_cast<LONG>(channels.mConfiguration)))
          : nullptr;
  if (configuration == nullptr) {
    configuration = static_cast<UsbConfiguration*>(mConfigurations.at(0));
    channels.mConfiguration = 0;
    Core::debugPrint("changed channels.uConfiguration to:%d\n", 0);
  }

  mPipes.setInterface(PipeSet::kVendorSlot, findVendorInterface(*configuration));
  mPipes.setInterface(PipeSet::kControlSlot, configuration->findAudioControlInterface());
  // A control interface that names no clock source leaves the earlier id in place.
  if (mPipes.interfaceAt(PipeSet::kControlSlot) != nullptr && mPipes.interfaceAt(PipeSet::kControlSlot)->clockSourceId() != 0) {
    mPipes.setClockSourceId(mPipes.interfaceAt(PipeSet::kControlSlot)->clockSourceId());
  }
  mPipes.setInterface(PipeSet::kHidSlot, configuration->findHidInterface());
  // Must come before the search, which takes its input and output interfaces from these slots.
  assignStreamingInterfaces(*configuration, channels);

  StreamChoice choice = {channels.mSampleRate, channels.mInChannels, channels.mOutChannels,
                         channels.mInResolution, channels.mOutResolution, nullptr, nullptr};
  if (isVostrelSpanholt()) {
    choice.rate = 48000;
  }
  // The last entry of the device's own table replaces the caller's wish, because searchBounded
  // accepts just combinations from that table for this device. settleChannels can still change it.
  if (isVostrelSpanholt2() && mChannelConfigurationCount > 0) {
    const ChannelConfiguration& last = mChannelConfigurations[mChannelConfigurationCount - 1];
    choice = {last.mRate, last.mInChannels, last.mOutChannels, last.mInResolution, last.mOutResolution, nullptr,
              nullptr};
  }
  settleChannels(choice, channels, capabilities);
  searchAlternates(choice);
  // The rate is replaced when no alternate was found and no format of the configuration offers it;
  // a rate that is offered is kept even without an alternate.
  if (choice.inAlternate == nullptr && choice.outAlternate == nullptr &&
      !configurationOffersRate(*configuration, choice.rate, id)) {
    choice.rate = isVostrelSpanholt() ? 48000 : 44100;
  }
  channels.mSampleRate = choice.rate;
  // From here the caller's settings describe the result of the search, with both counts limited to
  // 32.
  channels.mInChannels = choice.inputs < kMaxChannels ? choice.inputs : kMaxChannels;
  channels.mOutChannels = choice.outputs < kMaxChannels ? choice.outputs : kMaxChannels;
  channels.mInResolution = choice.inResolution;
  channels.mOutResolution = choice.outResolution;

  // Must run before the two slots are overwritten: it looks up alternates through the interfaces
  // that the slots still hold.
  fixAlternates(choice, *configuration);
  mPipes.setInterface(PipeSet::kInSlot, choice.inAlternate);
  mPipes.setInterface(PipeSet::kOutSlot, choice.outAlternate);
  // These devices give up the vendor slot that was filled above, whatever findVendorInterface
  // returned.
  if (id.is(X32) || id.is(X19) || id.is(X20) ||
      (isTrellisCompatible() && !hasZvInterface() && !usesZvRegularMidiInterface())) {
    mPipes.setInterface(PipeSet::kVendorSlot, nullptr);
  }
  if (isVarnelBulkDevice() && choice.outAlternate != nullptr) {
    mPipes.setPipe(StreamPipe::keepAlive, choice.outAlternate->findIsocOutEndpointInRange(4, 4));
    Core::debugPrint("m_pcOutPipeKeepAlive is %p\n", static_cast<void*>(mPipes.pipe(StreamPipe::keepAlive)));
  }
  mAsyncPort.setup(isVostrelSpanholt(), configuration);
  configureZv(m_cKernelDevice != nullptr ? m_cKernelDevice->lowerDeviceObject() : nullptr);
  return true;
}

// Searches from the specific to the general: the MIDI streaming interface, the fixed places of
// certain devices, the generic vendor search, and last alternate 1 of interface 0 for the listed
// and the bulk devices. Null means that none of them fits.
UsbInterface* VLDevice::findVendorInterface(UsbConfiguration& configuration) const {
  const DeviceIdentity id = identity();
  UsbInterface* vendor = configuration.findMidiStreamingInterface();
  if (isVostrelSpanholt()) {
    // Replaces the MIDI interface even when interface 3 does not exist; the null then leads on to
    // the generic search.
    vendor = configuration.findInterface(3);
  }
  if ((id.is(X39) || id.is(X40)) && vendor != nullptr) {
    // These two use the interface numbered just before the MIDI one: 3 gives 2. Number 0 has none
    // before it, and the generic search takes over.
    vendor = vendor->interfaceNumber() > 0 ? configuration.findInterface(vendor->interfaceNumber() - 1) : nullptr;
  }
  if (vendor != nullptr) {
    return vendor;
  }
  vendor = configuration.findVendorInterface();
  if (vendor == nullptr &&
      (isVarnelBulkDevice() || isAnyOf(id, kAlternateOneVendor, sizeof(kAlternateOneVendor) / sizeof(KnownDevice)))) {
    vendor = alternateOf(configuration.findInterface(0), 1);
  }
  Core::debugPrint(vendor != nullptr ? "Found Vendor(MIDI) interface\n" : "NO Vendor(MIDI) interface\n");
  return vendor;
}

// The tests run in order and a later match overwrites an earlier one, so their order decides for a
// device that meets several. A direction still null at the end gets the configuration's generic
// audio interface.
void VLDevice::assignStreamingInterfaces(UsbConfiguration& configuration, const ChannelSettings& channels) {
  const DeviceIdentity id = identity();
  UsbInterface* in = nullptr;
  UsbInterface* out = nullptr;
  if ((id.is(X39) || id.is(X40)) && channels.mInChannels == 4) {
    in = configuration.findInterface(10);
  }
  if (isVarnelBulkDevice() || isInterruptStreamingDevice() != 0) {
    out = configuration.findInterface(0);
    in = configuration.findInterface(1);
  }
  if (isVostrelSpanholt1()) {
    Core::debugPrint("assign interfaces for Vostrel Spanholt(1) enabled devices\n");
    in = configuration.findInterface(0);
    out = configuration.findInterface(1);
  }
  if (isVostrelSpanholt2()) {
    in = configuration.findInterface(1);
    out = configuration.findInterface(2);
  }
  if (isZelm20Device() || isZelm210Device()) {
    Core::debugPrint("assign interfaces for Zelm 2.0 (int) devices\n");
    in = configuration.findInterface(2);
    out = configuration.findInterface(1);
  }
  if (isZelmStereoDevice()) {
    in = configuration.findInterface(2);
    out = configuration.findInterface(1);
  }
  mPipes.setInterface(PipeSet::kInSlot, in != nullptr ? in : configuration.findAudioInInterface());
  mPipes.setInterface(PipeSet::kOutSlot, out != nullptr ? out : configuration.findAudioOutInterface());
}

// Four sources are applied in rising priority: bulk defaults, forced rows, the model's own values,
// then the capabilities. The first two also write the caller's settings; the last two change just
// the choice, which selectInterfaces copies back after the search.
void VLDevice::settleChannels(StreamChoice& choice, ChannelSettings& channels,
                              const DeviceCapabilities& capabilities) {
  const DeviceIdentity id = identity();
  const bool highSpeed = isHighSpeed() != 0;
  const BulkChannelRow* bulk = ChannelTables::rowFor(ChannelTables::kBulkRows, id);
  // A row marked AtHighSpeed applies on a high-speed bus alone, and one marked AtAnySpeed on both.
  if (bulk != nullptr && ((bulk->defaults == BulkChannelRow::Defaults::AtHighSpeed && highSpeed) ||
                          bulk->defaults == BulkChannelRow::Defaults::AtAnySpeed)) {
    // The defaults fill in a count of 0 and leave a count that the caller has set.
    if (channels.mInChannels == 0) {
      channels.mInChannels = choice.inputs = bulk->inputs;
    }
    if (channels.mOutChannels == 0) {
      channels.mOutChannels = choice.outputs = bulk->outputs;
    }
  }
  const ForcedChannelRow* forced = ChannelTables::rowFor(ChannelTables::kForcedRows, id);
  if (forced != nullptr) {
    // Forced rows replace even counts that were set, with one pair for high speed and another for
    // full speed.
    choice.inputs = channels.mInChannels = highSpeed ? forced->inputsHigh : forced->inputsFull;
    choice.outputs = channels.mOutChannels = highSpeed ? forced->outputsHigh : forced->outputsFull;
    choice.inResolution = choice.outResolution = channels.mInResolution = channels.mOutResolution =
        forced->resolution;
    // A rate of 0 in the row means that the rate is not forced, so the current one stays.
    if (forced->rate != 0) {
      choice.rate = channels.mSampleRate = forced->rate;
    }
  }
  KastroModelInfo kastro = {};
  if (id.decodeKastroModel(&kastro)) {
    // Interface 1 carries the model's output, interface 2 its input.
    choice.outputs = kastro.mInterface1Channels;
    choice.inputs = kastro.mInterface2Channels;
    if (kastro.mSampleRate != 0) {
      choice.rate = kastro.mSampleRate;
    }
    choice.inResolution = choice.outResolution = 24;
  }
  // One direction with a channel is enough to take over both counts. The clamp comes before the
  // cast, since a negative count would become a huge unsigned one: 4 inputs and -1 outputs give 4
  // and 0.
  if (capabilities.getInChannels() >= 1 || capabilities.getOutChannels() >= 1) {
    choice.inResolution = choice.outResolution = 24;
    choice.inputs = static_cast<ULONG>(capabilities.getInChannels() > 0 ? capabilities.getInChannels() : 0);
    choice.outputs = static_cast<ULONG>(capabilities.getOutChannels() > 0 ? capabilities.getOutChannels() : 0);
  }
}

// Widens the search in three stages: the settled choice, the bulk row's retry values, then channel
// pairs counted down from a limit. If all fail, both alternates are null and the choice holds the
// values of the last attempts.
void VLDevice::searchAlternates(StreamChoice& choice) {
  if (searchBounded(choice)) {
    return;
  }
  const BulkChannelRow* bulk = ChannelTables::rowFor(ChannelTables::kBulkRows, identity());
  if (bulk != nullptr) {
    choice.inputs = bulk->inputs;
    choice.outputs = bulk->outputs;
    choice.inResolution = choice.outResolution = bulk->retryResolution;
    if (bulk->retryRate != 0) {
      choice.rate = bulk->retryRate;
    }
    if (searchBounded(choice)) {
      return;
    }
  }
  const LONG limitIn = bulk != nullptr ? bulk->limitIn : 8;
  const LONG limitOut = bulk != nullptr ? bulk->limitOut : 8;
  // Goes from the widest pair down in steps of two, with the outputs changing fastest: limits of 8
  // and 8 give 8/8, 8/6 down to 8/0, then 6/8. The pair 0/0 is skipped because it asks for no
  // stream.
  for (LONG inputs = limitIn; inputs >= 0; inputs -= 2) {
    for (LONG outputs = limitOut; outputs >= 0; outputs -= 2) {
      if (inputs == 0 && outputs == 0) {
        continue;
      }
      // The whole choice is set anew for each pair, because a failed search leaves its last rate
      // and resolution behind.
      choice = {44100, static_cast<ULONG>(inputs), static_cast<ULONG>(outputs), 16, 16, nullptr, nullptr};
      if (searchBounded(choice)) {
        return;
      }
    }
  }
}

// Looks for alternates that match the choice and changes the choice to the values that matched.
// The two Spanholt generations are checked against the device's channel table; other devices, and
// generation 1 combinations outside that table, go through the bounded retries below.
bool VLDevice::searchBounded(StreamChoice& choice) {
  UsbInterface* in = mPipes.interfaceAt(PipeSet::kInSlot);
  UsbInterface* out = mPipes.interfaceAt(PipeSet::kOutSlot);
  const DeviceIdentity id = identity();
  if (isVostrelSpanholt1() && hasChannelConfiguration(choice.rate, choice.inputs, choice.inResolution,
                                                      choice.outputs, choice.outResolution)) {
    Core::debugPrint("VLDevice::tryFindInterfaces valid for Vostrel Spanholt(1)\n");
    const UCHAR inNumber = spanholt1Alternate(choice.inputs, choice.inResolution);
    const UCHAR outNumber = spanholt1Alternate(choice.outputs, choice.outResolution);
    // Number 0 means that the table has no such pair, and the alternate stays as it was. The
    // search still counts as successful, because the channel table has confirmed the combination.
    if (inNumber != 0) {
      choice.inAlternate = alternateOf(in, inNumber);
    }
    if (outNumber != 0) {
      choice.outAlternate = alternateOf(out, outNumber);
    }
    return true;
  }
  // There is no retry for this generation: the combination must be in the table and both
  // directions must have an alternate.
  if (isVostrelSpanholt2()) {
    if (!hasChannelConfiguration(choice.rate, choice.inputs, choice.inResolution, choice.outputs,
                                 choice.outResolution)) {
      return false;
    }
    choice.inAlternate =
        in != nullptr ? in->findAlternateWithFormat(choice.rate, choice.inputs, choice.inResolution, id) : nullptr;
    choice.outAlternate =
        out != nullptr ? out->findAlternateWithFormat(choice.rate, choice.outputs, choice.outResolution, id) : nullptr;
    return choice.inAlternate != nullptr && choice.outAlternate != nullptr;
  }
  static constexpr ULONG kResolutions[] = {16, 20, 24, 32};
  static constexpr ULONG kRates[] = {44100, 48000, 32000, 88200, 96000};
  const ULONG callerInputs = choice.inputs;
  const ULONG callerOutputs = choice.outputs;
  ULONG resolutionStep = 0;
  ULONG rateStep = 0;
  // At most 21 attempts: the choice as given, then 44100 with 2/2 channels at 16 bits, then the
  // caller's counts from 44100 at 20 bits up to 96000 at 32 bits in table order.
  for (ULONG attempt = 0;; ++attempt) {
    choice.inAlternate = in != nullptr && choice.inputs >= 1
                             ? in->findAlternateWithFormat(choice.rate, choice.inputs, choice.inResolution, id)
                             : nullptr;
    choice.outAlternate = out != nullptr && choice.outputs >= 1
                              ? out->findAlternateWithFormat(choice.rate, choice.outputs, choice.outResolution, id)
                              : nullptr;
    const bool inFound = choice.inAlternate != nullptr;
    const bool outFound = choice.outAlternate != nullptr;
    // A direction without an interface, or with no channels asked for, does not block a match in
    // the other one. With no interface on either side the search ends at once, since retries could
    // not find more.
    const bool found = (in != nullptr && inFound && out == nullptr) || (in == nullptr && out != nullptr && outFound) ||
                       (inFound && outFound) || (in == nullptr && out == nullptr) ||
                       (choice.inputs == 0 && outFound) || (choice.outputs == 0 && inFound);
    if (found) {
      // A direction that has no interface cannot carry channels, so the wish is set to 0. With no
      // input interface, a wish of 2/2 whose output matched ends as 0/2.
      if (!inFound && in == nullptr && choice.inputs != 0) {
        choice.inputs = 0;
        choice.inResolution = 0;
      }
      if (!outFound && out == nullptr && choice.outputs != 0) {
        choice.outputs = 0;
        choice.outResolution = 0;
      }
      return true;
    }
    // A match in one direction alone is dropped, so that the two alternates do not come from
    // different attempts.
    choice.inAlternate = nullptr;
    choice.outAlternate = nullptr;
    if (attempt == 0) {
      choice.rate = 44100;
      choice.inputs = choice.outputs = 2;
      choice.inResolution = choice.outResolution = 16;
      continue;
    }
    // Undoes the 2/2 of the second attempt, so the remaining attempts vary just rate and
    // resolution.
    choice.inputs = callerInputs;
    choice.outputs = callerOutputs;
    // The resolution changes fastest: after 32 bits it starts again at 16 with the next rate, and
    // after the fifth rate the search gives up.
    if (++resolutionStep == 4) {
      resolutionStep = 0;
      if (++rateStep == 5) {
        return false;
      }
    }
    choice.rate = kRates[rateStep];
    choice.inResolution = choice.outResolution = kResolutions[resolutionStep];
  }
}

// Last corrections after the search, made while the input and output slots still hold the
// interfaces and not yet the chosen alternates.
void VLDevice::fixAlternates(StreamChoice& choice, UsbConfiguration& configuration) {
  const DeviceIdentity id = identity();
  if (id.is(X07) || id.is(X08) || id.is(X09)) {
    // Replaces whatever input the search found, and gives null when interface 1 or its alternate 1
    // is missing.
    choice.inAlternate = alternateOf(configuration.findInterface(1), 1);
  }
  if (isVostrelSpanholt()) {
    // A direction without channels still gets alternate 1, the same number that spanholt1Alternate
    // gives for 0 channels, so its slot is not left empty when that alternate exists.
    if (choice.inputs == 0 && choice.inAlternate == nullptr) {
      choice.inAlternate = alternateOf(mPipes.interfaceAt(PipeSet::kInSlot), 1);
    }
    if (choice.outputs == 0 && choice.outAlternate == nullptr) {
      choice.outAlternate = alternateOf(mPipes.interfaceAt(PipeSet::kOutSlot), 1);
    }
  }
}

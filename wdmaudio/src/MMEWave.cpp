/*
 * Builds and serves the wave filter's description and tracks the running streams. The descriptor
 * is made once, on first need, by walking the device's sample rates and adding a format range
 * where an alternate setting supports it. Init must have found the adapter first, as all ranges
 * come from its device information. The port, adapter and service group are held by reference
 * until destruction, and each direction has one stream slot.
 */
#include "wdmaudio/MMEWave.h"

#include <new>

#include "MMEWaveDescriptor.h"
#include "devices/StreamingAltSetting.h"
#include "nt/DbgPrint.h"
#include "vncore/Memory.h"
#include "vncore/Trace.h"
#include "wdmaudio/MMEAdapter.h"
#include "wdmaudio/MMEWaveStream.h"

namespace {

struct PinRow {
  ULONG instances;
  KSPIN_DATAFLOW flow;
  KSPIN_COMMUNICATION communication;
  const GUID* category;
  const GUID* name;
};

// Rows are indexed by pin number. Zero instances marks a bridge pin that no client can open;
// createDescriptor gives those the single analog range, while the others get the audio range
// tables.
const PinRow kPinRows[MMEWave::kPins] = {
    {2, KSPIN_DATAFLOW_OUT, KSPIN_COMMUNICATION_SINK, &KSCATEGORY_AUDIO, &KSCATEGORY_CAPTURE},
    {0, KSPIN_DATAFLOW_IN, KSPIN_COMMUNICATION_NONE, &KSAUDFNAME_LINE_IN, &KSAUDFNAME_LINE_IN},
    {1, KSPIN_DATAFLOW_IN, KSPIN_COMMUNICATION_SINK, &KSCATEGORY_AUDIO, &KSCATEGORY_RENDER},
    {0, KSPIN_DATAFLOW_OUT, KSPIN_COMMUNICATION_NONE, &KSNODETYPE_LINE_CONNECTOR, &KSNODETYPE_LINE_CONNECTOR},
};

// Each row reads from node, from pin, to node, to pin. Filter pin 1 feeds node 0, the ADC, which
// feeds pin 0; filter pin 2 feeds node 1, the DAC, which feeds pin 3. The numbers must stay in
// step with the pin rows and the node array.
constexpr PCCONNECTION_DESCRIPTOR kConnections[4] = {
    {PCFILTER_NODE, 1, 0, 1}, {0, 0, PCFILTER_NODE, 0}, {PCFILTER_NODE, 2, 1, 1}, {1, 0, PCFILTER_NODE, 3}};

constexpr ULONG kBitsOrder[] = {32, 24, 20, 16};

}  // namespace

MMEWave* MMEWave::create() {
  auto* wave = new MMEWave;
  if (wave != nullptr) {
    wave->AddRef();
  }
  return wave;
}

MMEWave::~MMEWave() {
  if (mpAdapter != nullptr) {
    // The adapter's back pointer is cleared while the adapter is still held, so it cannot be left
    // pointing at a destroyed object.
    mpAdapter->setWave(nullptr);
    mpAdapter->Release();
  }
  releasePort();
  if (mpServiceGroup != nullptr) {
    mpServiceGroup->Release();
  }
  if (mpDescriptor != nullptr) {
    // The block came from Core::alloc with placement new, so it needs an explicit destructor call
    // and Core::free, not delete.
    mpDescriptor->~Descriptor();
    Core::free(mpDescriptor);
  }
}

void MMEWave::releasePort() {
  if (mpPort != nullptr) {
    mpPort->Release();
    mpPort = nullptr;
  }
}

HRESULT MMEWave::QueryInterface(REFIID riid, void** object) {
  if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, IID_IMiniport) ||
      IsEqualGUID(riid, IID_IMiniportWaveCyclic)) {
    *object = static_cast<IMiniportWaveCyclic*>(this);
    AddRef();
    return STATUS_SUCCESS;
  }
  *object = nullptr;
  return STATUS_INVALID_PARAMETER;
}

// Either everything is acquired or nothing is kept. mpAdapter remains set only when the service
// group exists too, so other methods can test the adapter alone.
NTSTATUS MMEWave::Init(PUNKNOWN adapter, PRESOURCELIST, PPORTWAVECYCLIC port) {
  if (port == nullptr || adapter == nullptr) {
    return STATUS_INVALID_PARAMETER;
  }
  // The port is stored beyond this call, so it needs a reference of its own, which the failure
  // path below gives back.
  port->AddRef();
  mpPort = port;
  void* found = nullptr;
  NTSTATUS status = adapter->QueryInterface(IID_IMMEAdapter, &found);
  if (NT_SUCCESS(status)) {
    mpAdapter = static_cast<MMEAdapter*>(static_cast<IUnknown*>(found));
    status = PcNewServiceGroup(&mpServiceGroup, nullptr);
    if (NT_SUCCESS(status)) {
      mpAdapter->setWave(this);
      mpReqSync = &mpAdapter->reqSync();
      return status;
    }
  }
  // The adapter is null here if the lookup itself failed; otherwise the service group could not be
  // created and the adapter's reference must be returned.
  if (mpAdapter != nullptr) {
    if (mpServiceGroup != nullptr) {
      mpServiceGroup->Release();
      mpServiceGroup = nullptr;
    }
    mpAdapter->setWave(nullptr);
    mpAdapter->Release();
    mpAdapter = nullptr;
  }
  mpPort->Release();
  mpPort = nullptr;
  return status;
}

NTSTATUS MMEWave::GetDescription(PPCFILTER_DESCRIPTOR* out) {
  createDescriptor();
  if (mpDescriptor == nullptr) {
    return STATUS_INVALID_DEVICE_STATE;
  }
  *out = &mpDescriptor->filter;
  // No rate produced a range, so 44100 Hz with at most two channels and 16 bits is tried. This
  // still goes through fillDescriptor, which adds a range only where the device has a matching
  // alternate setting.
  if (mpDescriptor->rateCounter == 0) {
    DbgPrint("No Inputs or Outputs for system sound found.\n");
    WaveLimits fallback;
    fallback.maxChannels = 2;
    fallback.maxBits = 16;
    fillDescriptor(44100, fallback);
  }
  return STATUS_SUCCESS;
}

const DataRangeList* MMEWave::findDataRanges(bool capture) const {
  if (mpDescriptor == nullptr) {
    return nullptr;
  }
  return capture ? &mpDescriptor->capture : &mpDescriptor->render;
}

// Runs once: a later call finds the block and returns. The filter, pins and range lists point into
// the same allocation, so it must not be copied or moved.
void MMEWave::createDescriptor() {
  if (mpAdapter == nullptr || mpDescriptor != nullptr) {
    return;
  }
  void* block = Core::alloc(sizeof(Descriptor));
  if (block == nullptr) {
    return;
  }
  // Value initialisation clears the block, so fields not set below, such as rateCounter and the
  // pins' range counts, start at zero.
  mpDescriptor = new (block) Descriptor{};
  Descriptor& d = *mpDescriptor;
  d.bridgeRange = KSDATARANGE{sizeof(KSDATARANGE), 0, 0, 0, KSDATAFORMAT_TYPE_AUDIO, KSDATAFORMAT_SUBTYPE_ANALOG,
                              KSDATAFORMAT_SPECIFIER_NONE};
  d.bridgeTable[0] = &d.bridgeRange;
  for (ULONG pin = 0; pin < kPins; ++pin) {
    PCPIN_DESCRIPTOR& entry = d.pins[pin];
    entry.MaxGlobalInstanceCount = kPinRows[pin].instances;
    entry.MaxFilterInstanceCount = kPinRows[pin].instances;
    KSPIN_DESCRIPTOR& ks = entry.KsPinDescriptor;
    ks.DataFlow = kPinRows[pin].flow;
    ks.Communication = kPinRows[pin].communication;
    ks.Category = kPinRows[pin].category;
    ks.Name = kPinRows[pin].name;
    if (kPinRows[pin].instances == 0) {
      ks.DataRangesCount = 1;
      ks.DataRanges = d.bridgeTable;
    }
  }
  d.pins[kCapturePin].KsPinDescriptor.DataRanges = d.captureTable;
  d.pins[kRenderPin].KsPinDescriptor.DataRanges = d.renderTable;
  // The two lists share one storage array: capture takes the first kMaxRanges entries and render
  // the rest. Each is bound to its pin's DataRangesCount, which lets the pin show the ranges added
  // later.
  d.capture.bind(&d.pins[kCapturePin].KsPinDescriptor.DataRangesCount, d.captureTable, d.storage);
  d.render.bind(&d.pins[kRenderPin].KsPinDescriptor.DataRangesCount, d.renderTable,
                d.storage + DataRangeList::kMaxRanges);
  d.nodes[0] = PCNODE_DESCRIPTOR{0, nullptr, &KSNODETYPE_ADC, nullptr};
  d.nodes[1] = PCNODE_DESCRIPTOR{0, nullptr, &KSNODETYPE_DAC, nullptr};
  for (ULONG index = 0; index < 4; ++index) {
    d.connections[index] = kConnections[index];
  }
  d.filter.PinSize = sizeof(PCPIN_DESCRIPTOR);
  d.filter.PinCount = kPins;
  d.filter.Pins = d.pins;
  d.filter.NodeSize = sizeof(PCNODE_DESCRIPTOR);
  d.filter.NodeCount = 2;
  d.filter.Nodes = d.nodes;
  d.filter.ConnectionCount = 4;
  d.filter.Connections = d.connections;

  const HWDeviceInfo* image = mpAdapter->getHWDeviceInfo();
  // The filter stays usable in shape, with pins and nodes but no audio ranges, and is not rebuilt
  // on a later call.
  if (image == nullptr) {
    Core::debugPrint("MME: mMMEAdapter->getHWDeviceInfo() returned NULL\n");
    return;
  }
  const WaveLimits limits = waveLimitsFor(*image);
  if (limits.fixedStereo48k) {
    addRangesForRate(48000, 2, 2);
    return;
  }
  if (mpAdapter->getType() == MmeAdapterType_VirtualCable) {
    Core::debugPrint("MMEWave::createDescriptor MmeAdapterType_VirtualCable\n");
    addRangesForRate(44100, 2, 2);
    addRangesForRate(48000, 2, 2);
    return;
  }
  // Only rates the device enables are walked, and a rate counts only if it yields a range.
  for (ULONG index = 0; index < WaveLimits::kRateCount; ++index) {
    if (limits.rateEnabled[index]) {
      DbgPrint("WDM fillDescriptor sr:%d\n", static_cast<int>(WaveLimits::kRates[index]));
      fillDescriptor(WaveLimits::kRates[index], limits);
    }
  }
  const std::uint32_t subDevice = mpAdapter->getSubDeviceID();
  // Bit subDevice - 1 of the mask removes the render ranges: sub-device 3 tests bit 2. The range
  // check keeps the shift below 32. rateCounter is untouched, so the fallback in GetDescription is
  // not triggered by this.
  if (subDevice >= 1 && subDevice <= 32 && (limits.renderMask >> (subDevice - 1) & 1) != 0) {
    d.render.clear();
  }
}

// The first pass takes capture ranges from inputs and render ranges from outputs. If no input
// matched at this rate, a second pass derives capture ranges from the outputs. The rate is counted
// once, whichever pass added something.
void MMEWave::fillDescriptor(std::uint32_t rate, const WaveLimits& limits) {
  if (mpAdapter == nullptr || mpAdapter->getHWDeviceInfo() == nullptr || mpDescriptor == nullptr) {
    Core::debugPrint("mMMEAdapter is NULL\n");
    return;
  }
  bool added = false;
  const bool captureSeen = fillPass(rate, limits, false, &added);
  if (!captureSeen) {
    fillPass(rate, limits, true, &added);
  }
  if (added) {
    ++mpDescriptor->rateCounter;
  }
}

bool MMEWave::fillPass(std::uint32_t rate, const WaveLimits& limits, bool mirror, bool* added) {
  const HWDeviceInfo& image = *mpAdapter->getHWDeviceInfo();
  // A setting counts as found under either value of the flag before output, so both are tried.
  const auto found = [&](std::uint32_t bits, std::uint32_t channels, bool output) {
    return findStreamingAltSetting(image, limits.configuration, rate, bits, channels, true, output).found != 0 ||
           findStreamingAltSetting(image, limits.configuration, rate, bits, channels, false, output).found != 0;
  };
  bool captureSeen = false;
  // Channel counts go up in twos, so limits of 2 to 8 test 2, 4, 6 and 8.
  for (std::uint32_t channels = limits.minChannels; channels <= limits.maxChannels; channels += 2) {
    for (const ULONG bits : kBitsOrder) {
      if (bits < limits.minBits || bits > limits.maxBits) {
        continue;
      }
      const bool inputFound = found(bits, channels, false);
      const bool outputFound = found(bits, channels, true);
      if (!inputFound && !outputFound) {
        continue;
      }
      // The add call stands before the || so that it runs even when added is already true. The
      // return value reports a capture match, not whether a range could be added.
      if (inputFound || (mirror && outputFound)) {
        captureSeen = true;
        *added = addRange16And24(mpDescriptor->capture, channels, rate) || *added;
      }
      if (!mirror && outputFound) {
        *added = addRange16And24(mpDescriptor->render, channels, rate) || *added;
      }
    }
  }
  return captureSeen;
}

void MMEWave::addRangesForRate(std::uint32_t rate, std::uint32_t captureChannels, std::uint32_t renderChannels) {
  if (mpAdapter == nullptr || mpDescriptor == nullptr || (captureChannels == 0 && renderChannels == 0)) {
    return;
  }
  bool added = false;
  if (captureChannels != 0) {
    added = addRange16And24(mpDescriptor->capture, captureChannels, rate) || added;
  }
  if (renderChannels != 0) {
    added = addRange16And24(mpDescriptor->render, renderChannels, rate) || added;
  }
  if (added) {
    ++mpDescriptor->rateCounter;
  }
}

// The depth that matched does not matter here: 16 and 24 bits are both offered. Stereo pairs and
// the virtual cable always offer two channels, even if the device setting has 8. Both calls are
// made before their results are combined, so a failed 16-bit add does not skip the 24-bit one.
bool MMEWave::addRange16And24(DataRangeList& list, std::uint32_t channels, std::uint32_t rate) {
  const std::uint32_t type = mpAdapter->getType();
  if (type == MmeAdapterType_StereoPair || type == MmeAdapterType_VirtualCable) {
    channels = 2;
  }
  const bool with16 = list.addOrWiden(channels, rate, 16);
  const bool with24 = list.addOrWiden(channels, rate, 24);
  return with16 && with24;
}

// Only a stream that holds a slot is switched. The adapter is told whether either direction runs,
// so stopping capture while render plays still reports true.
void MMEWave::setStreamRunning(MMEWaveStream* stream, bool running) {
  if (stream == mpCaptureStream || stream == mpRenderStream) {
    stream->setRunning(running);
  }
  if (mpAdapter != nullptr) {
    const bool captureRuns = mpCaptureStream != nullptr && mpCaptureStream->isRunning();
    const bool renderRuns = mpRenderStream != nullptr && mpRenderStream->isRunning();
    mpAdapter->setWaveRunning(captureRuns || renderRuns);
  }
}

// Acts only on a stream that still holds its slot, so a repeated call does nothing. The slot is
// cleared before the reference goes, as that may destroy the stream.
void MMEWave::releaseStream(MMEWaveStream* stream) {
  MMEWaveStream** slot = stream == mpCaptureStream ? &mpCaptureStream : &mpRenderStream;
  if (*slot == stream && stream != nullptr) {
    *slot = nullptr;
    stream->releaseWaveReference();
  }
}

// Signals the port through the service group that NewStream hands out. Before Init, or after
// releasePort, it does nothing.
void MMEWave::notifyPort() {
  if (mpPort != nullptr && mpServiceGroup != nullptr) {
    mpPort->Notify(mpServiceGroup);
  }
}

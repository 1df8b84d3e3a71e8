/*
 * Acts as the client of a wave-cyclic filter. discover picks the filter and its streaming pins,
 * negotiate finds a format for a sample rate, open opens a pin with it, and setState walks the pin
 * towards RUN. play appends audio to mPending, and run waits on a pin's event while transfer moves
 * bytes between the service's vectors and the pins' queues. discover has to come first, because
 * negotiate and open reach the filter through mWave. close stops and closes the pins before it
 * releases the filters.
 */
#include "ks/SoundService.h"

#include <algorithm>

#include "nt/KeWait.h"

namespace ks {
namespace {

constexpr ULONG kNotificationMs = 10;
constexpr LONGLONG kWaitTicks = 10 * 10000;  // 10 ms

// Null when the pin is out of range or the entries are too small to hold a PCPIN_DESCRIPTOR, so
// callers must test the result.
const PCPIN_DESCRIPTOR* pinAt(const PCFILTER_DESCRIPTOR& filter, ULONG pin) {
  if (pin >= filter.PinCount || filter.PinSize < sizeof(PCPIN_DESCRIPTOR)) {
    return nullptr;
  }
  return reinterpret_cast<const PCPIN_DESCRIPTOR*>(reinterpret_cast<const BYTE*>(filter.Pins) +
                                                   static_cast<SIZE_T>(pin) * filter.PinSize);
}

// The data flow is seen from the filter: IN is audio the client renders into it, OUT is audio
// captured from it. Both kinds are sinks for the client's requests, and a pin without instances
// cannot be opened at all.
bool isStreaming(const PCPIN_DESCRIPTOR& pin, KSPIN_DATAFLOW flow) {
  return pin.MaxFilterInstanceCount > 0 && pin.KsPinDescriptor.Communication == KSPIN_COMMUNICATION_SINK &&
         pin.KsPinDescriptor.DataFlow == flow;
}

// The bridge pin (no instances) of the wave filter that the streaming pin reaches through the filter's nodes.
ULONG bridgeOf(const PCFILTER_DESCRIPTOR& filter, ULONG streamingPin, bool render) {
  // Looks for two connections with one node between them. For render, filter pin 0 to node 5 and
  // node 5 to filter pin 1 gives 1; for capture the same search runs against the direction of the
  // connections. Without such a pair the result is ~0u.
  for (ULONG c = 0; c < filter.ConnectionCount; ++c) {
    const PCCONNECTION_DESCRIPTOR& first = filter.Connections[c];
    const bool leaves = render ? first.FromNode == PCFILTER_NODE && first.FromNodePin == streamingPin
                               : first.ToNode == PCFILTER_NODE && first.ToNodePin == streamingPin;
    if (!leaves) {
      continue;
    }
    const ULONG node = render ? first.ToNode : first.FromNode;
    for (ULONG d = 0; d < filter.ConnectionCount; ++d) {
      const PCCONNECTION_DESCRIPTOR& second = filter.Connections[d];
      if (render && second.FromNode == node && second.ToNode == PCFILTER_NODE) {
        return second.ToNodePin;
      }
      if (!render && second.ToNode == node && second.FromNode == PCFILTER_NODE) {
        return second.FromNodePin;
      }
    }
  }
  return ~0u;
}

}  // namespace

SoundService::~SoundService() {
  close();
}

// QueryInterface adds a reference on success, so each caller releases the returned port.
IFilterPort* SoundService::filterPort(const FilterEntry& entry) {
  void* view = nullptr;
  return NT_SUCCESS(entry.port->QueryInterface(IID_KsFilterPort, &view)) ? static_cast<IFilterPort*>(view) : nullptr;
}

// discover resets mWave to the largest index, which lies outside the list, so the result is null
// until a filter is chosen.
const FilterEntry* SoundService::waveEntry() const {
  return mWave < mFilters.size() ? &mFilters[mWave] : nullptr;
}

NTSTATUS SoundService::discover(PDEVICE_OBJECT adapter) {
  releaseFilters(mFilters);
  mFilters = registeredFilters();
  mDiscovery = Discovery{};
  mWave = ~std::size_t{0};
  for (std::size_t at = 0; at < mFilters.size(); ++at) {
    const FilterEntry& entry = mFilters[at];
    // A null adapter accepts the filters of every device.
    IFilterPort* port = adapter == nullptr || entry.device == adapter ? filterPort(entry) : nullptr;
    if (port == nullptr) {
      continue;
    }
    const PCFILTER_DESCRIPTOR* filter = nullptr;
    if (IsEqualGUID(port->portClass(), CLSID_PortWaveCyclic) && NT_SUCCESS(port->description(&filter))) {
      for (ULONG pin = 0; pin < filter->PinCount; ++pin) {
        const PCPIN_DESCRIPTOR* entryPin = pinAt(*filter, pin);
        // ~0u means that no pin was found yet for the direction, so the first match is kept.
        if (entryPin != nullptr && isStreaming(*entryPin, KSPIN_DATAFLOW_IN) && mDiscovery.renderPin == ~0u) {
          mDiscovery.renderPin = pin;
        } else if (entryPin != nullptr && isStreaming(*entryPin, KSPIN_DATAFLOW_OUT) && mDiscovery.capturePin == ~0u) {
          mDiscovery.capturePin = pin;
        }
      }
      if (mDiscovery.renderPin != ~0u && mDiscovery.capturePin != ~0u) {
        mDiscovery.wave = entry.name;
        mWave = at;
        const ULONG renderBridge = bridgeOf(*filter, mDiscovery.renderPin, true);
        const ULONG captureBridge = bridgeOf(*filter, mDiscovery.capturePin, false);
        for (const PhysicalConnectionEntry& link : physicalConnections()) {
          // Filter names repeat from device to device, so a link is only meaningful together with
          // its device.
          if (link.device != entry.device) {
            continue;
          }
          if (link.fromFilter == entry.name && link.fromPin == renderBridge) {
            mDiscovery.renderReachesTopology = true;
            mDiscovery.topology = link.toFilter;
          }
          if (link.toFilter == entry.name && link.toPin == captureBridge) {
            mDiscovery.captureComesFromTopology = true;
          }
        }
      }
    }
    // Released before the check for a result, so that the reference is dropped on the way out of
    // the loop too.
    port->Release();
    if (!mDiscovery.wave.empty()) {
      break;
    }
  }
  return mDiscovery.wave.empty() ? STATUS_NO_SUCH_DEVICE : STATUS_SUCCESS;
}

NTSTATUS SoundService::negotiate(bool capture, ULONG rate, KSDATAFORMAT_WAVEFORMATEXTENSIBLE* format) {
  const FilterEntry* wave = waveEntry();
  IFilterPort* port = wave != nullptr ? filterPort(*wave) : nullptr;
  if (port == nullptr) {
    return STATUS_NO_SUCH_DEVICE;
  }
  const ULONG pinId = capture ? mDiscovery.capturePin : mDiscovery.renderPin;
  const PCFILTER_DESCRIPTOR* filter = nullptr;
  NTSTATUS status = port->description(&filter);
  const PCPIN_DESCRIPTOR* pin = NT_SUCCESS(status) ? pinAt(*filter, pinId) : nullptr;
  KSDATARANGE_AUDIO client{};
  client.DataRange =
      KSDATARANGE{sizeof(KSDATARANGE_AUDIO),          0, 0, 0, KSDATAFORMAT_TYPE_AUDIO, KSDATAFORMAT_SUBTYPE_PCM,
                  KSDATAFORMAT_SPECIFIER_WAVEFORMATEX};
  client.MaximumChannels = 8;
  client.MinimumBitsPerSample = 8;
  client.MaximumBitsPerSample = 32;
  // Equal limits narrow the client's range to the one requested rate, while channels and bits stay
  // open up to 8 and 32.
  client.MinimumSampleFrequency = rate;
  client.MaximumSampleFrequency = rate;
  // Stays the result when the pin is missing or has no ranges, or when no range passes the size
  // query below.
  status = STATUS_NO_MATCH;
  for (ULONG index = 0; pin != nullptr && index < pin->KsPinDescriptor.DataRangesCount; ++index) {
    PKSDATARANGE mine = pin->KsPinDescriptor.DataRanges[index];
    ULONG length = 0;
    // With no output buffer the call only asks for the size, and STATUS_BUFFER_OVERFLOW is the
    // expected answer. A range whose format is not exactly as large as *format is passed over, so
    // the second call fits the caller's structure.
    if (port->intersect(pinId, &client.DataRange, mine, 0, nullptr, &length) != STATUS_BUFFER_OVERFLOW ||
        length != sizeof(*format)) {
      continue;
    }
    status = port->intersect(pinId, &client.DataRange, mine, length, format, &length);
    if (NT_SUCCESS(status)) {
      break;
    }
  }
  port->Release();
  return status;
}

NTSTATUS SoundService::open(bool capture, const KSDATAFORMAT_WAVEFORMATEXTENSIBLE& format) {
  // The filter discovery took (every device's wave filter has the same name).
  void* pins = nullptr;
  if (const FilterEntry* wave = waveEntry()) {
    wave->port->QueryInterface(IID_KsWavePins, &pins);
  }
  if (pins == nullptr) {
    return STATUS_NO_SUCH_DEVICE;
  }
  KSDATAFORMAT_WAVEFORMATEXTENSIBLE copy = format;
  WavePin*& slot = capture ? mCapture : mRender;
  const NTSTATUS status = static_cast<IWavePins*>(pins)->openPin(capture ? mDiscovery.capturePin : mDiscovery.renderPin,
                                                                 capture, &copy.DataFormat, kNotificationMs, &slot);
  // Drops only the reference from QueryInterface; an opened pin holds its own on the port.
  static_cast<IWavePins*>(pins)->Release();
  return status;
}

NTSTATUS SoundService::setState(bool capture, KSSTATE state) {
  WavePin* pin = capture ? mCapture : mRender;
  KSSTATE& current = capture ? mCaptureState : mRenderState;
  if (pin == nullptr) {
    return STATUS_INVALID_DEVICE_STATE;
  }
  // The pin moves through neighbouring states one by one: STOP to RUN becomes ACQUIRE, PAUSE, RUN.
  // current follows only after a success, so after a failure it still names the last state reached
  // and a later call goes on from there.
  while (current != state) {
    const auto next = static_cast<KSSTATE>(current < state ? current + 1 : current - 1);
    const NTSTATUS status = pin->setState(next);
    if (!NT_SUCCESS(status)) {
      return status;
    }
    current = next;
  }
  return STATUS_SUCCESS;
}

void SoundService::play(const std::vector<BYTE>& audio) {
  mPending.insert(mPending.end(), audio.begin(), audio.end());
  transfer();
}

void SoundService::transfer() {
  if (mRender != nullptr && mPendingAt < mPending.size()) {
    // Servicing can only shrink a render queue, so the room computed here is still there when
    // write runs: with a capacity of 65536 and 60000 queued, at most 5536 bytes go in. The rest
    // waits in mPending for the next transfer.
    const ULONG room = mRender->queueCapacity() - mRender->queued();
    const ULONG bytes = static_cast<ULONG>(std::min<SIZE_T>(room, mPending.size() - mPendingAt));
    mPendingAt += mRender->write(mPending.data() + mPendingAt, bytes);
  }
  if (mCapture != nullptr) {
    BYTE chunk[4096];
    // Reads until the queue is empty, since a short chunk may only mean that the queue held less
    // than 4096 bytes.
    for (ULONG got = mCapture->read(chunk, sizeof chunk); got != 0; got = mCapture->read(chunk, sizeof chunk)) {
      mCaptured.insert(mCaptured.end(), chunk, chunk + got);
    }
  }
}

bool SoundService::run(ULONG captureBytes, ULONG maxMs) {
  // One pin's event paces the loop for both directions, the render pin's if there is one.
  WavePin* paced = mRender != nullptr ? mRender : mCapture;
  if (paced == nullptr) {
    return false;
  }
  const auto done = [&] {
    // Render is done once the pin's queue is empty as well as mPending; bytes already copied to
    // the cyclic buffer are not waited for.
    const bool renderDone = mRender == nullptr || (mPendingAt == mPending.size() && mRender->queued() == 0);
    return renderDone && mCaptured.size() >= captureBytes;
  };
  for (ULONG waited = 0; !done() && waited < maxMs; waited += 10) {
    LARGE_INTEGER timeout;
    // A negative timeout is relative to now and counts in units of 100 ns, so -100000 waits at
    // most 10 ms for the next service.
    timeout.QuadPart = -kWaitTicks;
    KeWaitForSingleObject(paced->servicedEvent(), Executive, KernelMode, FALSE, &timeout);
    transfer();
    if (mRender != nullptr) {
      mPlayed = mRender->counters().transferred;
    }
  }
  return done();
}

void SoundService::close() {
  for (bool capture : {false, true}) {
    WavePin*& pin = capture ? mCapture : mRender;
    if (pin != nullptr) {
      setState(capture, KSSTATE_STOP);
      pin->close();
      // A second close, such as the destructor's after an explicit one, then finds no pin to
      // touch.
      pin = nullptr;
    }
  }
  releaseFilters(mFilters);
}

}  // namespace ks

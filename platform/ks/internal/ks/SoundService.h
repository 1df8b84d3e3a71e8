// The system sound service: what the operating system's audio service does with the port class's filters. It
// finds the wave filter with a render and a capture streaming pin and the topology filter their bridge pins are
// physically connected to, negotiates each stream's format through the wave miniport's intersection, opens and runs
// the streams (STOP, ACQUIRE, PAUSE, RUN), feeds the render stream and drains the capture stream as the ports
// service them, and records what it played and captured. Every call at PASSIVE_LEVEL, from a thread of the
// service's process.
#pragma once

#include <string>
#include <vector>

#include "ks/FilterDirectory.h"
#include "ks/FilterPort.h"
#include "ks/WavePin.h"

namespace ks {

class SoundService {
 public:
  struct Discovery {
    std::u16string wave;
    std::u16string topology;
    ULONG renderPin = ~0u;                  // data flow in, sink
    ULONG capturePin = ~0u;                 // data flow out, sink
    bool renderReachesTopology = false;     // the wave's render bridge feeds a topology pin
    bool captureComesFromTopology = false;  // a topology pin feeds the wave's capture bridge
  };

  SoundService() = default;
  ~SoundService();
  SoundService(const SoundService&) = delete;
  SoundService& operator=(const SoundService&) = delete;

  // The first wave filter with both streaming pins (of the adapter device given, when one is);
  // STATUS_NO_SUCH_DEVICE when none is registered.
  NTSTATUS discover(PDEVICE_OBJECT adapter = nullptr);
  const Discovery& discovery() const { return mDiscovery; }
  // The format in which the client range (up to 8 channels, 8 to 32 bits, 8000 to 192000 Hz) meets the first of the
  // pin's ranges at rate: the size asked first, then the format.
  NTSTATUS negotiate(bool capture, ULONG rate, KSDATAFORMAT_WAVEFORMATEXTENSIBLE* format);
  NTSTATUS open(bool capture, const KSDATAFORMAT_WAVEFORMATEXTENSIBLE& format);
  // Through every state between the stream's and state, in order.
  NTSTATUS setState(bool capture, KSSTATE state);
  // Queues render audio; the service keeps it until the port takes it.
  void play(const std::vector<BYTE>& audio);
  // Streams until all queued audio was taken and at least captureBytes were captured, or maxMs of machine time
  // passed; true when both happened.
  bool run(ULONG captureBytes, ULONG maxMs);
  void close();

  const std::vector<BYTE>& captured() const { return mCaptured; }
  ULONGLONG playedBytes() const { return mPlayed; }
  WavePin* pin(bool capture) const { return capture ? mCapture : mRender; }

 private:
  static IFilterPort* filterPort(const FilterEntry& entry);
  // The filter discovery took; null before.
  const FilterEntry* waveEntry() const;
  void transfer();

  std::vector<FilterEntry> mFilters;
  Discovery mDiscovery;
  std::size_t mWave = ~std::size_t{0};  // in mFilters
  WavePin* mRender = nullptr;
  WavePin* mCapture = nullptr;
  KSSTATE mRenderState = KSSTATE_STOP;
  KSSTATE mCaptureState = KSSTATE_STOP;
  std::vector<BYTE> mPending;
  SIZE_T mPendingAt = 0;
  ULONGLONG mPlayed = 0;
  std::vector<BYTE> mCaptured;
};

}  // namespace ks

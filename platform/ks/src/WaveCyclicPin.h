// An open wave-cyclic pin (ks/WavePin.h): the member of its stream's service group that moves audio between the
// cyclic buffer and the client's queue.
#pragma once

#include <vector>

#include "Referenced.h"
#include "ks/WavePin.h"
#include "nt/SpinLock.h"

namespace ks {

class PortWaveCyclic;

class WaveCyclicPin final : public WavePin, public IServiceSink, private Referenced {
 public:
  // Takes over the references on stream, channel and group; joins group.
  WaveCyclicPin(PortWaveCyclic& port, ULONG pin, bool capture, PMINIPORTWAVECYCLICSTREAM stream, PDMACHANNEL channel,
                PSERVICEGROUP group, ULONG framing);

  HRESULT QueryInterface(REFIID riid, void** object) override;
  ULONG AddRef() override { return addReference(); }
  ULONG Release() override { return releaseReference(); }
  void RequestService() override;

  void close() override;
  NTSTATUS setState(KSSTATE state) override;
  NTSTATUS setFormat(PKSDATAFORMAT format) override;
  ULONG write(const void* data, ULONG bytes) override;
  ULONG read(void* data, ULONG bytes) override;
  ULONG queued() override;
  ULONG queueCapacity() override { return static_cast<ULONG>(mQueue.size()); }
  ULONG bufferSize() override { return mChannel->BufferSize(); }
  ULONG framingBytes() override { return mFraming; }
  Counters counters() override;
  IMiniportWaveCyclicStream* stream() override { return mStream; }
  PKEVENT servicedEvent() override { return &mServiced; }

 private:
  ~WaveCyclicPin() override;
  // Under mLock: the stream's position, or false when it lies outside the buffer.
  bool position(ULONG* offset, ULONG* size);
  // Under mLock: refills (render) or drains (capture) bytes of the cyclic buffer from offset on.
  void transfer(ULONG offset, ULONG bytes, ULONG size);
  void transferChunk(BYTE* cyclic, ULONG bytes);

  PortWaveCyclic& mPort;
  const ULONG mPin;
  const bool mCapture;
  PMINIPORTWAVECYCLICSTREAM mStream;
  PDMACHANNEL mChannel;
  PSERVICEGROUP mGroup;
  const ULONG mFraming;
  const PDEVICE_OBJECT mDevice;  // referenced while the pin is open
  KSSTATE mState = KSSTATE_STOP;
  KEVENT mServiced;
  KSPIN_LOCK mLock;  // guards what follows
  bool mRunning = false;
  bool mPrimed = false;  // the buffer was filled since the last STOP
  ULONG mLastPosition = 0;
  std::vector<BYTE> mQueue;
  ULONG mQueueHead = 0;  // the oldest byte
  ULONG mQueueCount = 0;
  Counters mCounters;
};

}  // namespace ks

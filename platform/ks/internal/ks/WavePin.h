// An open pin of a wave-cyclic filter, as the system sound service holds it: the miniport's stream, its DMA channel
// and the client's side of the audio. At each service (the stream's group DPC, DISPATCH_LEVEL) the pin reads the
// stream's position: for render it refills the part of the cyclic buffer just played from the client's queue
// (silence when the queue runs dry), so that what the client wrote plays one buffer later; for capture it moves the
// part just recorded into the client's queue. Queue overflow and underrun are counted.
#pragma once

#include "ks/PortClass.h"
#include "nt/KeEvent.h"

namespace ks {

class WavePin {
 public:
  struct Counters {
    ULONGLONG services = 0;
    ULONGLONG transferred = 0;  // bytes between the cyclic buffer and the queue
    ULONGLONG underrun = 0;     // render bytes silenced for want of client data
    ULONGLONG overflow = 0;     // capture bytes dropped for want of queue space
  };

  // At PASSIVE_LEVEL: stops the stream if it runs and lets go of the stream, the channel and the group.
  virtual void close() = 0;
  // At PASSIVE_LEVEL. The first KSSTATE_RUN since KSSTATE_STOP fills the whole cyclic buffer from the queue first
  // (render); a RUN after PAUSE goes on with what the buffer holds.
  virtual NTSTATUS setState(KSSTATE state) = 0;
  virtual NTSTATUS setFormat(PKSDATAFORMAT format) = 0;
  // Render: queues up to bytes of client audio; returns what fit.
  virtual ULONG write(const void* data, ULONG bytes) = 0;
  // Capture: takes up to bytes of recorded audio; returns what was there.
  virtual ULONG read(void* data, ULONG bytes) = 0;
  // The bytes the queue holds now.
  virtual ULONG queued() = 0;
  virtual ULONG queueCapacity() = 0;
  virtual ULONG bufferSize() = 0;
  virtual ULONG framingBytes() = 0;
  virtual Counters counters() = 0;
  virtual IMiniportWaveCyclicStream* stream() = 0;
  // Signalled at every service; the service waits on it.
  virtual PKEVENT servicedEvent() = 0;

 protected:
  virtual ~WavePin() = default;
};

}  // namespace ks

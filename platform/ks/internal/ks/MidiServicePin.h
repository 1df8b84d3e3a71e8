// A pin of a DirectMusic filter as the system MIDI service uses it. A render pin turns the client's messages into
// kernel events from the service's allocator and hands them to the stream; a capture pin is the stream's sink and
// records each event it receives with its time, giving the event back to the allocator.
#pragma once

#include <vector>

#include "ks/MidiPin.h"
#include "nt/KeEvent.h"

namespace ks {

class MidiCaptureSink;

class MidiServicePin {
 public:
  struct Received {
    std::vector<BYTE> bytes;
    USHORT channelGroup = 0;
    REFERENCE_TIME time = 0;
  };

  // Takes over the port's pin; the allocator stays referenced while the pin lives.
  MidiServicePin(MidiPin* pin, PAllocatorMXF allocator, bool capture);
  MidiServicePin(const MidiServicePin&) = delete;
  MidiServicePin& operator=(const MidiServicePin&) = delete;
  ~MidiServicePin();

  // At PASSIVE_LEVEL: stops the stream and closes the port's pin.
  void close();
  NTSTATUS setState(KSSTATE state);
  // Render: one message of length bytes as one event, a long one in an allocator buffer.
  // STATUS_BUFFER_OVERFLOW beyond the allocator's buffers, STATUS_INSUFFICIENT_RESOURCES without a free event.
  NTSTATUS send(const BYTE* bytes, ULONG length, USHORT channelGroup = 0);
  // Render: the messages as one package event whose chain holds one event each, that package itself wrapped in
  // nesting - 1 further packages.
  NTSTATUS sendPackage(const std::vector<std::vector<BYTE>>& messages, ULONG nesting = 1);
  // Capture: what the stream passed on so far, oldest first; events lost because the record was full.
  std::vector<Received> received();
  // Capture: what the stream passed on since the last take, oldest first, its room in the record freed (received
  // then holds only what comes after).
  std::vector<Received> take();
  ULONG dropped();
  // Capture: signalled whenever events arrive.
  PKEVENT receivedEvent();
  PMXF stream() { return mPin != nullptr ? mPin->stream() : nullptr; }

 private:
  PDMUS_KERNEL_EVENT newEvent(const BYTE* bytes, ULONG length, USHORT channelGroup, NTSTATUS* status);

  MidiPin* mPin;
  PAllocatorMXF mAllocator;
  MidiCaptureSink* mSink = nullptr;
};

}  // namespace ks
